/*
 * Checks the package description text that MxiDocument::text builds from the global name, folder,
 * description, licence and author fields and a list of folder items. Each test sets the globals
 * first and only then asks for the text, because the text is built from their values at that call.
 * parse turns the text into indented lines, so a whole document can be compared as one string, and
 * it reports any reader error. The rows cover sub-menu paths, empty fields, characters that need
 * escaping, CDATA end markers, typed declarations and characters XML cannot hold.
 */
#include "app/OrluGlobals.h"
#include "common/TestSupport.h"
#include "package/MxiDocument.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

using namespace OrluGlobals;

namespace {

// The document read back as "name attr=value ... [text]" lines, one per element, depth shown by
// indentation; whitespace between elements is left out, CDATA kept exactly.
struct Parsed {
    // One entry per element and one per non-blank or CDATA text run, in document order.
    QStringList lines;
    // Empty when the reader reached the end cleanly; otherwise lines hold only what was read
    // before the error.
    QString error;
};

// Text containing "]]>" cannot sit in one CDATA section, so the reader hands it over in several
// Characters events. pendingText joins those events, and each start or end tag flushes the run as
// one line, so "x ]]> y" still reads back as a single bracketed line.
Parsed parse(const QString& text)
{
    Parsed out;
    QXmlStreamReader xml(text);
    int depth = 0;
    QString pendingText;
    bool hadCdata = false;
    // An empty CDATA section still gives a line: the empty-licence row expects "[]", which only
    // hadCdata lets through. Whitespace-only indentation between tags gives no line.
    auto flush = [&] {
        if (hadCdata || !pendingText.trimmed().isEmpty())
            out.lines.append(QString(depth * 2, ' ') + "[" + pendingText + "]");
        pendingText.clear();
        hadCdata = false;
    };
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: {
            flush();
            // Attribute values come back unescaped and in document order, so "John <Smith> & Co"
            // compares as typed.
            QString line = QString(depth * 2, ' ') + xml.name().toString();
            for (const QXmlStreamAttribute& a : xml.attributes())
                line += " " + a.name().toString() + "=" + a.value().toString();
            out.lines.append(line);
            ++depth;
            break;
        }
        case QXmlStreamReader::EndElement:
            // Flushing before the decrement indents trailing text one level below its element's
            // line.
            flush();
            --depth;
            break;
        case QXmlStreamReader::Characters:
            pendingText += xml.text().toString();
            // Once any chunk of the run was CDATA, the whole run counts as CDATA.
            hadCdata = hadCdata || xml.isCDATA();
            break;
        default:
            break;
        }
    }
    if (xml.hasError())
        out.error = xml.errorString();
    return out;
}

} // namespace

class MxiDocumentTest final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Only the two existing files may give file elements, in this order; the absent name and the
    // folder must give none.
    QList<FolderItem> m_files;

private slots:
    void initTestCase()
    {
        QVERIFY(TestSupport::makeTree(m_dir.path(), {
            {"Macromedia/Dreamweaver 8/Configuration/ServerBehaviors/PHP_MySQL/Insert.htm", "h"},
            {"Macromedia/Dreamweaver 8/Configuration/ServerBehaviors/PHP_MySQL/Insert.edml", "e"},
            {"Macromedia/Dreamweaver 8/Configuration/ServerBehaviors/PHP_MySQL/Insert_sub.edml/", {}},
        }));
        const FolderItem model = FolderItem::fromPath(m_dir.path() + "/Macromedia/Dreamweaver 8/Configuration/ServerBehaviors/PHP_MySQL");
        // A duplicate name was filtered before; a missing participant and a folder get no element.
        m_files = {model.Child("Insert.htm"), model.Child("Gone.edml"), model.Child("Insert.edml"), model.Child("Insert_sub.edml")};
    }

    // menuPath joins "Server Behaviors", each segment of folder and the display name with "->".
    // For example, "JS/Forms/" with "Insert Record" gives "Server Behaviors->JS->Forms->Insert
    // Record", and an empty name leaves a trailing "->".
    void document_data()
    {
        QTest::addColumn<QString>("renameAs");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("license");
        QTest::addColumn<QString>("menuPath");
        QTest::addColumn<QString>("destinationFolder");
        QTest::addRow("no sub-menu") << "Insert Record" << "" << "Inserts a record." << "Free to use."
                                     << "Server Behaviors->Insert Record" << "";
        QTest::addRow("two levels") << "Insert Record" << "JS/Forms/" << "Two\nlines" << "L"
                                    << "Server Behaviors->JS->Forms->Insert Record" << "JS/Forms/";
        QTest::addRow("empty licence") << "Insert Record" << "AB/" << "d" << ""
                                       << "Server Behaviors->AB->Insert Record" << "AB/";
        QTest::addRow("empty display name") << "" << "AB/" << "d" << "L" << "Server Behaviors->AB->" << "AB/";
        // "]]>" and "]]]]>" in the text must read back exactly, whichever way the writer encodes
        // them.
        QTest::addRow("CDATA end marker") << "A]]>B" << "" << "x ]]> y ]]]]>" << "]]>" << "Server Behaviors->A]]>B" << "";
        // A literal "&amp;" typed by the user must stay five characters rather than turn into "&".
        QTest::addRow("markup and quotes") << "<a & \"b\" 'c'>" << "" << "<p>&amp;</p>" << "\"" << "Server Behaviors-><a & \"b\" 'c'>" << "";
    }
    void document()
    {
        QFETCH(QString, renameAs);
        QFETCH(QString, folder);
        QFETCH(QString, description);
        QFETCH(QString, license);
        QFETCH(QString, menuPath);
        QFETCH(QString, destinationFolder);
        gRenameAs = renameAs;
        gFolder = folder;
        gDescription = description;
        gLicense = license;
        // Angle brackets and an ampersand in the author check the escaping of attribute values.
        gAuthorName = "John <Smith> & Co";

        const QString text = MxiDocument::text(m_files);
        // No XML declaration may appear anywhere in the text.
        QVERIFY(!text.contains("<?xml"));
        const Parsed parsed = parse(text);
        QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error + "\n" + text));
        const QString base = "$dreamweaver/Configuration/ServerBehaviors/PHP_MySQL/" + destinationFolder;
        // The description's text ends with one added space while the menu path and licence do not;
        // file elements follow the order of m_files.
        const QStringList expected = {
            "macromedia-extension name=" + renameAs + " version=1.0 type=serverbehavior requires-restart=true",
            "  Author name=John <Smith> & Co",
            "  Products",
            "    product name=Dreamweaver version=6 required=true",
            "  description",
            "    [" + description + " ]",
            "  ui-access",
            "    [" + menuPath + "]",
            "  license-agreement",
            "    [" + license + "]",
            "  files",
            "    file source=Insert.htm destination=" + base + "Insert.htm win-extension=htm",
            "    file source=Insert.edml destination=" + base + "Insert.edml win-extension=edml",
        };
        // Joined into one string so that a failure prints both listings whole.
        QCOMPARE(parsed.lines.join('\n'), expected.join('\n'));
    }

    // The declaration never stands in the text, even where the user typed it; what remains parses.
    void declarationRemoved_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("kept");
        const QString decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
        QTest::addRow("plain") << "a" + decl + "b" << "ab";
        // Removing the inner declaration joins "<?xml " and the rest into a new one, so an empty
        // result shows that removal repeats until none is left.
        QTest::addRow("twice, nested") << "<?xml " + decl + "version=\"1.0\" encoding=\"UTF-8\"?>" + decl << "";
        // After removal the pieces join into "]]>", and the text must still parse with it.
        QTest::addRow("joins into an end marker") << "]]" + decl + ">" << "]]>";
    }
    void declarationRemoved()
    {
        QFETCH(QString, description);
        QFETCH(QString, kept);
        gRenameAs = "N";
        gFolder.clear();
        gDescription = description;
        // The same value goes into both fields so that both text lines are checked.
        gLicense = description;
        const QString text = MxiDocument::text({});
        QVERIFY(!text.contains("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
        const Parsed parsed = parse(text);
        QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error + "\n" + text));
        // Index 5 is the description's text line and index 9 the licence's, following the layout
        // that document() expects.
        QCOMPARE(parsed.lines.at(5), "    [" + kept + " ]");
        QCOMPARE(parsed.lines.at(9), "    [" + kept + "]");
    }

    // Characters that XML cannot carry are left out rather than breaking the document; a lone
    // surrogate is no character and reads as the replacement character.
    void unwritableCharacters()
    {
        // BEL and NUL lie outside XML 1.0's character range, as does U+FFFF; "name=Bell" shows the
        // bell dropped, and the description line shows the NUL dropped and the tab kept.
        gRenameAs = QString("Bell") + QChar(7);
        gFolder.clear();
        gDescription = QString("a") + QChar(0) + QChar(0xD800) + "b\tc";
        gLicense = QString(QChar(0xFFFF));
        const Parsed parsed = parse(MxiDocument::text({}));
        QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
        // section(' ', 1, 1) takes the second space-separated field, the first attribute.
        QCOMPARE(parsed.lines.at(0).section(' ', 1, 1), QString("name=Bell"));
        QCOMPARE(parsed.lines.at(5), QString("    [a\uFFFDb\tc ]"));
    }
};

int main(int argc, char** argv)
{
    // A QCoreApplication is enough because no widget is made.
    QCoreApplication app(argc, argv);
    MxiDocumentTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "MxiDocumentTest.moc"
