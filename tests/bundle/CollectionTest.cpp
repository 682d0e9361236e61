/*
 * Tests how a behaviour's files are gathered from a model folder and how its group files are then
 * walked. The cases cover the name match the Bundle action uses, the order of the collected files
 * and the title taken from dialog files, and participants added by the walk. They also cover
 * non-regular files being passed over, the 64 MiB read cap, duplicate removal and the text of
 * parse alerts. Each case writes a tree into a QTemporaryDir and calls collect with a name test
 * bound to a real SBListWin. Where participants matter, it then calls walkGroups on the returned
 * list, which it changes in place, with a lambda that gathers alerts. collect returns either the
 * file list or an error text, and the dialog-size case checks that error.
 */
#include "catalogue/FileCollection.h"
#include "catalogue/SBListWin.h"
#include "common/TestSupport.h"
#include "platform/Text.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

using FileCollection::collect;
using FileCollection::walkGroups;

using Tree = QList<QPair<QString, QByteArray>>;

namespace {

// List order is kept, so comparisons check order as well as membership.
QStringList names(const QList<FolderItem>& files)
{
    QStringList out;
    for (const FolderItem& file : files)
        out.append(file.Name());
    return out;
}

// Participants are raw element text, so a row can give one without a name; participantsTag lets a
// case change the enclosing element.
QByteArray group(const QList<QByteArray>& participants, const QByteArray& participantsTag = "groupParticipants")
{
    QByteArray text = "<group name=\"g\" version=\"6.0\">\n\t<" + participantsTag + " selectParticipant=\"x\">\n";
    for (const QByteArray& p : participants)
        text += "\t\t" + p + "\n";
    return text + "\t</" + participantsTag + ">\n</group>\n";
}

// A participant file: XML like every ".edml" file.
const QByteArray kParticipant = "<participant version=\"5.0\"><quickSearch>x</quickSearch></participant>";

// A member participant element with the given name attribute.
QByteArray part(const QByteArray& name)
{
    return "<groupParticipant name=\"" + name + "\" partType=\"member\" />";
}

} // namespace

// Holds one SBListWin for the whole run; its matchName is both tested directly and handed to
// collect.
class CollectionTest final : public QObject {
    Q_OBJECT

    // The main window's own name test, the one the Bundle action uses.
    SBListWin m_window;
    // File name first, behaviour second, as collect calls it.
    FileCollection::NameTest m_matches = [this](const QString& f, const QString& b) { return m_window.matchName(f, b); };

    // qFail marks the test failed but does not leave the slot, so the caller goes on and compares
    // an empty list.
    QList<FolderItem> collected(const QString& root, const QString& behaviour, QString& title)
    {
        const auto files = collect(FolderItem::fromPath(root), behaviour, m_matches, title);
        if (!files)
            QTest::qFail(qPrintable("the collection failed: " + files.error()), __FILE__, __LINE__);
        return files.value_or(QList<FolderItem>());
    }

private slots:
    // The rows show: letter case is ignored, either name may be the start of the other, and a
    // leading dot or underscore never matches. Only the first 26 characters count ("26 decide"
    // differs only later, "25 do not" differs at the 26th). An empty behaviour matches any name
    // not starting with a dot.
    void matchName_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<bool>("matches");
        QTest::addRow("own dialog") << "Insert.htm" << "Insert" << true;
        QTest::addRow("letter case") << "insert.HTM" << "Insert" << true;
        QTest::addRow("participant") << "Insert_block1.edml" << "Insert" << true;
        QTest::addRow("longer behaviour") << "InsertRecord.edml" << "Insert" << true;
        QTest::addRow("start of the name") << "Ins" << "Insert" << true;
        QTest::addRow("other letter") << "Inx.htm" << "Insert" << false;
        QTest::addRow("leading dot") << ".Insert.htm" << "Insert" << false;
        QTest::addRow("leading underscore") << "_Insert.edml" << "Insert" << false;
        QTest::addRow("26 decide") << "abcdefghijklmnopqrstuvwxyz1234" << "ABCDEFGHIJKLMNOPQRSTUVWXYZ5678" << true;
        QTest::addRow("25 do not") << "abcdefghijklmnopqrstuvwxy01234" << "abcdefghijklmnopqrstuvwxyZ5678" << false;
        QTest::addRow("empty behaviour") << "Anything.edml" << "" << true;
        QTest::addRow("empty behaviour, dot") << ".DS_Store" << "" << false;
    }
    void matchName()
    {
        QFETCH(QString, file);
        QFETCH(QString, behaviour);
        QFETCH(bool, matches);
        QCOMPARE(m_window.matchName(file, behaviour), matches);
    }

    // Files only, in folder order; every other behaviour that starts with this name comes along,
    // and the title of the dialog listed last wins.
    void collectionOrderAndTitle()
    {
        // The trailing slash makes "Insert_folder.edml" a folder, which is left out as are the
        // names starting with '_' or '.'. Both dialogs have titles, and the one listed last,
        // InsertRecord.htm, gives the title.
        QTemporaryDir dir;
        QVERIFY(TestSupport::makeTree(dir.path(), {
            {"InsertRecord.htm", TestSupport::builderDialog("Insert Record")},
            {"insert.htm", TestSupport::builderDialog("Insert One")},
            {"Insert.edml", "<group/>"},
            {"Insert_folder.edml/", {}},
            {"_Insert.edml", "x"},
            {".Insert.htm", "<title>hidden</title>"},
            {"Update.htm", TestSupport::builderDialog("Update")},
        }));
        // Seeded so the check shows collect overwrote it.
        QString title = "before";
        const QList<FolderItem> files = collected(dir.path(), "Insert", title);
        QCOMPARE(names(files), QStringList({"Insert.edml", "insert.htm", "InsertRecord.htm"}));
        QCOMPARE(title, QString("Insert Record"));
    }

    void title_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("title");
        // A dialog without a title sets the title to the behaviour's name, "Go".
        QTest::addRow("none gives the behaviour's name") << QByteArray("<html><head></head></html>") << "Go";
        QTest::addRow("capital tags") << QByteArray("<HTML><TITLE>Go Back</TITLE>") << "Go Back";
        QTest::addRow("empty title") << QByteArray("<title></title>") << "";
        QTest::addRow("UTF-8") << QByteArray("<title>Caf\xc3\xa9 \xe2\x82\xac</title>") << QString::fromUtf8("Caf\u00e9 \u20ac");
        QTest::addRow("Latin-1") << QByteArray("<title>Caf\xe9</title>") << QString::fromUtf8("Caf\u00e9");
        // The file as a whole decides: its title reads as the rest of it does.
        QTest::addRow("Latin-1 file, title bytes valid as UTF-8")
            << QByteArray("<title>Caf\xc3\xa9</title>\xe9") << QString::fromUtf8("Caf\u00c3\u00a9");
        // A title must open and close on one line: the newline gives no title, so the behaviour's
        // name.
        QTest::addRow("not across lines") << QByteArray("<title>a\n</title>") << "Go";
        QTest::addRow("across a carriage return") << QByteArray("<title>a\rb</title>") << "a\rb";
        // Lines are tried in order; the first holding both a start and an end tag in any case
        // gives the title, here the second line, "z".
        QTest::addRow("first start tag alone on its line")
            << QByteArray("<title>x <title>y\n<b><Title>z</TITLE>\n<title>w</title>") << "z";
        // On one line the match runs from the first start tag to the last end tag.
        QTest::addRow("one line, greedy") << QByteArray("<title>a</title> <title>b</title>") << "a</title> <title>b";
    }
    // Go.htm must be the only file collected, and its title must replace "before".
    void title()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, title);
        QTemporaryDir dir;
        QVERIFY(TestSupport::makeTree(dir.path(), {{"Go.htm", text}}));
        QString found = "before";
        QCOMPARE(names(collected(dir.path(), "Go", found)), QStringList{"Go.htm"});
        QCOMPARE(found, title);
    }

    // The walk appends each participant named by a group file as its name plus ".edml" in the same
    // folder, once per name with case ignored. Missing participants stay listed and named group
    // files are walked in turn. alerts counts the messages handed to the callback.
    void groupWalk_data()
    {
        QTest::addColumn<Tree>("tree");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<int>("alerts");
        QTest::addRow("participants in document order")
            << Tree{{"Insert.edml", group({part("Zeta"), part("Alpha")})}, {"Zeta.edml", kParticipant}, {"Alpha.edml", kParticipant}}
            << QStringList{"Insert.edml", "Zeta.edml", "Alpha.edml"} << 0;
        QTest::addRow("collected participant once, letter case ignored")
            << Tree{{"Insert.edml", group({part("insert_block1"), part("Insert_block1")})}, {"Insert_block1.edml", kParticipant}}
            << QStringList{"Insert.edml", "Insert_block1.edml"} << 0;
        QTest::addRow("names itself")
            << Tree{{"Insert.edml", group({part("Insert")})}}
            << QStringList{"Insert.edml"} << 0;
        QTest::addRow("groups name each other, nested group walked")
            << Tree{{"Insert.edml", group({part("Sub")})}, {"Sub.edml", group({part("Insert"), part("Leaf")})}, {"Leaf.edml", kParticipant}}
            << QStringList{"Insert.edml", "Sub.edml", "Leaf.edml"} << 0;
        // A participant with no name attribute gives an empty name, so ".edml".
        QTest::addRow("participant without a name")
            << Tree{{"Insert.edml", group({"<groupParticipant partType=\"member\"/>", part("Next")})}, {"Next.edml", kParticipant}}
            << QStringList{"Insert.edml", ".edml", "Next.edml"} << 0;
        QTest::addRow("missing participant stays listed")
            << Tree{{"Insert.edml", group({part("Gone"), part("Here")})}, {"Here.edml", kParticipant}}
            << QStringList{"Insert.edml", "Gone.edml", "Here.edml"} << 0;
        // Names holding a slash are dropped; ".." has none, so it becomes "...edml", a name inside
        // the folder.
        QTest::addRow("names that would leave the folder")
            << Tree{{"Insert.edml", group({part("../Outside"), part("sub/Inner"), part(".."), part("Here")})},
                    {"Here.edml", kParticipant}, {"sub/Inner.edml", kParticipant}}
            << QStringList{"Insert.edml", "...edml", "Here.edml"} << 0;
        // Participants under a root other than a group are not added, and no alert is given.
        QTest::addRow("other group element")
            << Tree{{"Insert.edml", "<participant><groupParticipants>" + part("Here") + "</groupParticipants></participant>"},
                    {"Here.edml", kParticipant}}
            << QStringList{"Insert.edml"} << 0;
        QTest::addRow("element names in any case, comment first")
            << Tree{{"Insert.edml", "<!-- made by hand -->\n<GROUP><title>x</title><GROUPPARTICIPANTS><!-- one -->"
                                     + part("Here") + "</GROUPPARTICIPANTS></GROUP>"},
                    {"Here.edml", kParticipant}}
            << QStringList{"Insert.edml", "Here.edml"} << 0;
        // The malformed file gives one alert and adds nothing, yet the walk goes on to
        // Insert_b.edml.
        QTest::addRow("malformed group, walk goes on")
            << Tree{{"Insert.edml", "<group>\n<groupParticipants>\n</group>\n"},
                    {"Insert_b.edml", group({part("Here")})}, {"Here.edml", kParticipant}}
            << QStringList{"Insert.edml", "Insert_b.edml", "Here.edml"} << 1;
        // A declaration in the file itself gives one alert, and none of its participants are
        // added.
        QTest::addRow("own declaration is reported")
            << Tree{{"Insert.edml", "<?xml version=\"1.0\"?>\n" + group({part("Here")})}, {"Here.edml", kParticipant}}
            << QStringList{"Insert.edml"} << 1;
        // Nesting as deep as this overflows a recursive parser's stack.
        const int depth = 200000;
        // 200000 levels of "<a>", then as many closes.
        const QByteArray open = QByteArray("<a>").repeated(depth);
        const QByteArray close = QByteArray("</a>").repeated(depth);
        QTest::addRow("deeply nested, no participants")
            << Tree{{"Insert.edml", "<group>" + open + close + "</group>"}}
            << QStringList{"Insert.edml"} << 0;
        QTest::addRow("deeply nested inside a participant")
            << Tree{{"Insert.edml", "<group><groupParticipants><groupParticipant name=\"Here\">" + open + close
                                     + "</groupParticipant>" + part("Next") + "</groupParticipants></group>"},
                    {"Here.edml", kParticipant}, {"Next.edml", kParticipant}}
            << QStringList{"Insert.edml", "Here.edml", "Next.edml"} << 0;
        // Never closed: one alert, and even "Here", named before the unclosed part, is not added.
        QTest::addRow("deeply nested, never closed")
            << Tree{{"Insert.edml", "<group><groupParticipants>" + part("Here") + open}, {"Here.edml", kParticipant}}
            << QStringList{"Insert.edml"} << 1;
    }
    // Every resulting entry must lie in the temporary folder, so no participant path reaches
    // elsewhere.
    void groupWalk()
    {
        QFETCH(Tree, tree);
        QFETCH(QStringList, files);
        QFETCH(int, alerts);
        QTemporaryDir dir;
        QVERIFY(TestSupport::makeTree(dir.path(), tree));
        QString title;
        QList<FolderItem> list = collected(dir.path(), "Insert", title);
        QStringList told;
        walkGroups(list, [&](const QString& alert) { told.append(alert); });
        QCOMPARE(names(list), files);
        QCOMPARE(told.size(), alerts);
        for (const FolderItem& file : list)
            QCOMPARE(file.Parent().path(), QDir(dir.path()).absolutePath());
    }

    // Pipes, devices, sockets and folders are passed over like missing files wherever the
    // collection meets them: a read of a pipe nobody writes would never end.
    void notRegularFilesPassedOver()
    {
        // Three pipes are made with mkfifo, plus links to a pipe, to /dev/zero and to a regular
        // file. Collection keeps only the two regular files. The walk adds Block and the link to
        // it, keeps the missing Gone, and leaves out the pipe Piped and the folder Folder.
        QTemporaryDir dir;
        QVERIFY(TestSupport::makeTree(dir.path(), {
            {"Insert.htm", TestSupport::builderDialog("Insert Record")},
            {"Insert.edml", group({part("Piped"), part("Block"), part("Linked"), part("Folder"), part("Gone")})},
            {"Block.edml", kParticipant},
            {"Folder.edml/", {}},
        }));
        for (const char* pipe : {"Insert_pipe.htm", "Insert_pipe.edml", "Piped.edml"})
            QVERIFY(::mkfifo(QFile::encodeName(dir.filePath(pipe)).constData(), 0600) == 0);
        // The link target is relative, so it resolves to the pipe in the same folder.
        QVERIFY(QFile::link("Insert_pipe.htm", dir.filePath("Insert_z.htm")));
        QVERIFY(QFile::link("/dev/zero", dir.filePath("Insert_zero.htm")));   // a read that never ends
        QVERIFY(QFile::link("Block.edml", dir.filePath("Linked.edml")));

        QString title = "before";
        QList<FolderItem> list = collected(dir.path(), "Insert", title);
        QCOMPARE(names(list), QStringList({"Insert.edml", "Insert.htm"}));
        QCOMPARE(title, QString("Insert Record"));
        QStringList told;
        walkGroups(list, [&](const QString& alert) { told.append(alert); });
        QCOMPARE(names(list), QStringList({"Insert.edml", "Insert.htm", "Block.edml", "Linked.edml", "Gone.edml"}));
        QCOMPARE(told, QStringList());

        // A pipe handed to the walk itself is not read either.
        QList<FolderItem> pipes{FolderItem::fromPath(dir.filePath("Insert_pipe.edml")), FolderItem::fromPath(dir.filePath("Piped.edml"))};
        walkGroups(pipes, [&](const QString& alert) { told.append(alert); });
        QCOMPARE(names(pipes), QStringList({"Insert_pipe.edml", "Piped.edml"}));
        QCOMPARE(told, QStringList());
    }

    // A file held in memory to be read is capped: a larger group file is passed over with an
    // alert that names it, as one that fails to read; a larger dialog file stops the collection,
    // since its title could be the display name.
    void heldFilesAreCapped_data()
    {
        // "participant" expects Big.edml listed with an alert naming it, so the walk reads
        // participant files too.
        QTest::addColumn<QString>("large");
        QTest::addColumn<QStringList>("files");
        QTest::addRow("group file") << "Insert.edml" << QStringList{"Insert.edml", "Insert.htm"};
        QTest::addRow("participant") << "Big.edml" << QStringList{"Insert.edml", "Insert.htm", "Big.edml", "Here.edml"};
        QTest::addRow("dialog file") << "Insert.htm" << QStringList();
    }
    void heldFilesAreCapped()
    {
        QFETCH(QString, large);
        QFETCH(QStringList, files);
        QTemporaryDir dir;
        QVERIFY(TestSupport::makeTree(dir.path(), {
            {"Insert.edml", group({part("Big"), part("Here")})},
            {"Big.edml", kParticipant},
            {"Here.edml", kParticipant},
            {"Insert.htm", TestSupport::builderDialog("Insert Record")},
        }));
        QFile file(dir.filePath(large));
        // resize makes the file 65 MiB, one over the cap; the bytes past the original content are
        // zero.
        QVERIFY(file.open(QIODevice::ReadWrite) && file.resize(65 * 1024 * 1024));
        file.close();

        QString title = "before";
        const auto list = collect(FolderItem::fromPath(dir.path()), "Insert", m_matches, title);
        QStringList told;
        // The group rows succeed and alert during the walk, the dialog row fails in collect.
        // Either way there is exactly one message naming the file and the cap.
        if (list) {
            QList<FolderItem> walked = *list;
            walkGroups(walked, [&](const QString& alert) { told.append(alert); });
            QCOMPARE(names(walked), files);
        } else {
            told.append(list.error());
            // A failed collection leaves the title as it was.
            QCOMPARE(title, QString("before"));
        }
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(dir.filePath(large)) && told.first().contains("larger than 64 MiB"), qPrintable(told.first()));
    }

    // A group file that fails to read is passed over with the system's reason.
    void unreadableGroupFileIsTold()
    {
        // A kernel attribute that is a regular file yet fails every read.
        const QString attribute = "/sys/class/net/lo/speed";
        // Skipped where this path is not a regular file.
        if (!QFileInfo(attribute).isFile())
            QSKIP("no kernel attribute here that fails to read");
        QTemporaryDir dir;
        QVERIFY(TestSupport::makeTree(dir.path(), {{"Insert.edml", group({part("Insert_speed")})}}));
        // The link's name starts with "Insert", so collect picks it up. The walk then reads it and
        // reports the EINVAL text with its path, and as it is already listed the participant is
        // not added again.
        QVERIFY(QFile::link(attribute, dir.filePath("Insert_speed.edml")));
        QString title;
        QList<FolderItem> list = collected(dir.path(), "Insert", title);
        QStringList told;
        walkGroups(list, [&](const QString& alert) { told.append(alert); });
        QCOMPARE(names(list), QStringList({"Insert.edml", "Insert_speed.edml"}));
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(dir.filePath("Insert_speed.edml")) && told.first().contains(QString::fromLocal8Bit(std::strerror(EINVAL))),
                 qPrintable(told.first()));
    }

    // The first entry of each name stays, in order; names are the same as sameText finds them.
    void duplicates_data()
    {
        // withoutDuplicates keeps the first item of each nameKey. On every pair of names, nameKey
        // equality must agree with sameText: final sigma equals sigma, sharp s does not equal
        // "ss".
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("kept");
        QTest::addRow("first of each, in order") << QStringList{"b.edml", "A.htm", "a.HTM", "B.EDML", "c"}
                                                 << QStringList{"b.edml", "A.htm", "c"};
        QTest::addRow("letters beyond ASCII") << QStringList{QString::fromUtf8("\u00c4pfel"), QString::fromUtf8("\u00e4PFEL")}
                                              << QStringList{QString::fromUtf8("\u00c4pfel")};
        QTest::addRow("final sigma") << QStringList{QString::fromUtf8("\u039f\u0394\u039f\u03a3"), QString::fromUtf8("\u03bf\u03b4\u03bf\u03c2")}
                                     << QStringList{QString::fromUtf8("\u039f\u0394\u039f\u03a3")};
        QTest::addRow("sharp s is not ss") << QStringList{QString::fromUtf8("Stra\u00dfe"), "STRASSE"}
                                           << QStringList{QString::fromUtf8("Stra\u00dfe"), "STRASSE"};
    }
    void duplicates()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, kept);
        // None of these paths exist, so the result depends on the names alone.
        QList<FolderItem> items;
        for (const QString& name : files)
            items.append(FolderItem::fromPath("/model/" + name));
        QCOMPARE(names(FileCollection::withoutDuplicates(items)), kept);
        for (const QString& a : files)
            for (const QString& b : files)
                QCOMPARE(FileCollection::nameKey(a) == FileCollection::nameKey(b), sameText(a, b));
    }

    // The line in the alert is the file's own, though the declaration stands in front of it.
    void alertText()
    {
        const auto problem = FileCollection::participantNames("<group>\n<a>\n</b>\n</group>");
        QVERIFY(!problem.has_value());
        QCOMPARE(problem.error().line, 3);
        const QString text = FileCollection::alertText(problem.error());
        QVERIFY2(text.startsWith("XML Exception on line: 3, Node: "), qPrintable(text));
        QVERIFY(text.size() > QString("XML Exception on line: 3, Node: ").size());

        // "<group><<" is nine characters, the ninth being the second "<", so the column is counted
        // from the text's own first character.
        const auto first = FileCollection::participantNames("<group><<");
        QVERIFY(!first.has_value());
        QCOMPARE(first.error().line, 1);
        QVERIFY2(first.error().node.contains("column 9"), qPrintable(first.error().node));
    }
};

// The temporary home comes first, and QApplication must exist before the test object, whose
// SBListWin member is a widget.
int main(int argc, char** argv)
{
    TestSupport::TemporaryHome home;
    QApplication app(argc, argv);
    CollectionTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "CollectionTest.moc"
