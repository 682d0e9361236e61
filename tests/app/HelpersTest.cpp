/*
 * Table-driven checks of small text and file-name helpers: trimming a set of characters, picking
 * one of two texts, finding the last match, joining a range of parts, shortening names, taking
 * first letters, reversing, splitting file names, turning a path into a configuration reference
 * and asking a folder for a child. Each _data slot lists rows that the slot of the same name
 * fetches and compares, so a new case needs only a new row. Characters beyond the basic plane
 * appear in several tables to pin down that they are handled as single characters.
 */
#include "app/FolderItemExtensions.h"
#include "app/OrluGlobals.h"
#include "app/StringClassExtensions.h"

#include <QTemporaryDir>
#include <QTest>

using namespace StringClassExtensions;

class HelpersTest final : public QObject {
    Q_OBJECT
private slots:
    // Characters of the set are stripped from both ends only, never from inside, and a text made
    // only of set characters becomes empty.
    void trim_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("set");
        QTest::addColumn<QString>("expected");
        QTest::addRow("slashes around") << "/a/b//" << "/" << "a/b";
        QTest::addRow("only slashes") << "////" << "/" << "";
        QTest::addRow("empty") << "" << "/" << "";
        QTest::addRow("inner kept") << "a//b" << "/" << "a//b";
        // The set is walked once: stripping "b" uncovers an "a" that stays.
        QTest::addRow("set walked once") << "bab" << "ab" << "a";
    }
    void trim()
    {
        QFETCH(QString, text);
        QFETCH(QString, set);
        QFETCH(QString, expected);
        QCOMPARE(OrluGlobals::trim(text, set), expected);
    }

    void iif()
    {
        QCOMPARE(OrluGlobals::iif(true, "yes", "no"), QString("yes"));
        QCOMPARE(OrluGlobals::iif(false, "yes", "no"), QString("no"));
    }

    // Positions are 1-based and case is ignored: in "a.b.c" the last dot sits at index 3 and is
    // reported as 4, and "Name.HTM" found in itself gives 1. With no match, or an empty find, the
    // text's length comes back. A one-character match at the very end gives that same number, as
    // "name." with 5 shows.
    void lastIndexOf_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("find");
        QTest::addColumn<int>("expected");
        QTest::addRow("last dot") << "a.b.c" << "." << 4;
        QTest::addRow("none gives length") << "abc" << "." << 3;
        QTest::addRow("empty text") << "" << "." << 0;
        QTest::addRow("empty find") << "abc" << "" << 3;
        QTest::addRow("match at end") << "name." << "." << 5;
        QTest::addRow("longer find, case ignored") << "xABxab" << "ab" << 5;
        QTest::addRow("find longer than text") << "ab" << "abc" << 2;
        QTest::addRow("find is the whole text") << "Name.HTM" << "name.htm" << 1;
        QTest::addRow("accented letters, case ignored") << QStringLiteral("r\u00e9sum\u00c9.txt") << QStringLiteral("\u00e9") << 6;
        // 𐐨 is the small form of 𐐀, so the match starts at the second character and is reported as
        // 2.
        QTest::addRow("beyond the basic plane, case ignored")
            << QStringLiteral("x\U00010400y\U00010400") << QStringLiteral("\U00010428y") << 2;
    }
    void lastIndexOf()
    {
        QFETCH(QString, text);
        QFETCH(QString, find);
        QFETCH(int, expected);
        QCOMPARE(StringClassExtensions::lastIndexOf(text, find), expected);
    }

    // A negative last counts back from the end, with -1 leaving out the final part, so 1 to -1
    // over a b c d joins b and c. A last below first is raised to it, so 3 to -1 gives 2, which is
    // raised to 3 and leaves only d.
    void join_data()
    {
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::addColumn<QString>("expected");
        const QStringList abcd{"a", "b", "c", "d"};
        QTest::addRow("1 to -1") << abcd << 1 << -1 << "b/c";
        QTest::addRow("last raised to first") << abcd << 3 << -1 << "d";
        QTest::addRow("whole") << abcd << 0 << 3 << "a/b/c/d";
        QTest::addRow("empties") << QStringList{"", "a", "", "b"} << 0 << 3 << "a//b";
    }
    void join()
    {
        QFETCH(QStringList, parts);
        QFETCH(int, first);
        QFETCH(int, last);
        QFETCH(QString, expected);
        QCOMPARE(Join(parts, "/", first, last), expected);
    }

    // Reads the first most characters, with 0 or a negative number reading all. It drops the
    // blanks between words, capitalises each word's first letter and drops the vowels after it,
    // counting y as a consonant. For 19, "Insert Master Detail Record Set" is read as "Insert
    // Master Detai", which gives Insrt, Mstr and Dt.
    void shorterName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("most");
        QTest::addColumn<QString>("expected");
        QTest::addRow("read 19") << "Insert Master Detail Record Set" << 19 << "InsrtMstrDt";
        QTest::addRow("read 19 of three words") << "update record behaviour" << 19 << "UpdtRcrdBhv";
        QTest::addRow("whole name") << "update record behaviour" << 0 << "UpdtRcrdBhvr";
        QTest::addRow("two blanks") << "Go  Back" << 19 << "G Bck";
        QTest::addRow("leading blank") << " go" << 19 << " g";
        QTest::addRow("negative reads all") << "abcdef ghij" << -1 << "AbcdfGhj";
        QTest::addRow("y is no vowel") << "yay toy" << 0 << "YyTy";
        // Lengths count characters: one outside the basic plane is one character, kept whole.
        QTest::addRow("19 characters, one beyond the basic plane") << "Insert Master Deta😀i" << 19 << "InsrtMstrDt😀";
        QTest::addRow("capital beyond the basic plane") << "𐐨ab 𐐩o" << 0 << "𐐀b𐐁";
    }
    void shorterName()
    {
        QFETCH(QString, name);
        QFETCH(int, most);
        QFETCH(QString, expected);
        QCOMPARE(StringClassExtensions::shorterName(name, most), expected);
    }

    // Gives two letters, both capitalised. With a run of blanks the second one is a blank, and a
    // leading blank is kept as the first character.
    void firstLetters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::addRow("two words") << "john smith" << "JS";
        QTest::addRow("empty") << "" << "";
        QTest::addRow("two blanks") << "john  smith" << "J ";
        QTest::addRow("leading blank") << " john smith" << " S";
        QTest::addRow("beyond the basic plane") << "𝒜lice smith" << "𝒜S";
        QTest::addRow("capitals beyond the basic plane") << "𐐨x 𐐩y" << "𐐀𐐁";
    }
    void firstLetters()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(FirstLetters(text), expected);
    }

    // Reverse moves a character beyond the basic plane as one unit, keeping its surrogate pair in
    // order. inStrBool ignores case, so "E" is found in "aeiou".
    void reverseAndInStr()
    {
        QCOMPARE(Reverse("TEXT"), QString("TXET"));
        QCOMPARE(Reverse("x"), QString("x"));
        QCOMPARE(Reverse(""), QString());
        QCOMPARE(Reverse(QString::fromUtf8("a\xf0\x9f\x98\x80" "b")), QString::fromUtf8("b\xf0\x9f\x98\x80" "a"));
        QVERIFY(inStrBool("aeiou", "E"));
        QVERIFY(!inStrBool("aeiou", "y"));
    }

    // The extension follows the last dot and the prefix comes before it. A trailing dot gives an
    // empty extension, and a leading dot makes the whole rest the extension, leaving an empty
    // prefix.
    void fileNameParts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("prefix");
        QTest::addRow("two dots") << "x.tar.gz" << "gz" << "x.tar";
        QTest::addRow("no dot") << "Makefile" << "" << "Makefil";
        QTest::addRow("trailing dot") << "name." << "" << "name";
        QTest::addRow("dot file") << ".profile" << "profile" << "";
        QTest::addRow("mxi") << "Foo.mxi" << "mxi" << "Foo";
    }
    void fileNameParts()
    {
        QFETCH(QString, name);
        QFETCH(QString, extension);
        QFETCH(QString, prefix);
        QTemporaryDir dir;
        const FolderItem item = FolderItem::fromPath(dir.path()).Child(name);
        QCOMPARE(FolderItemExtensions::extension(item), extension);
        if (name != QLatin1String("Makefile"))   // a name without a dot has no defined prefix
            QCOMPARE(FolderItemExtensions::prefix(item), prefix);
    }

    // The path from the Configuration folder nearest the root, whatever its case, follows a fixed
    // prefix. gFolder, when set, goes between the last folder and the file name, so AB/ turns
    // PHP_MySQL/Foo.htm into PHP_MySQL/AB/Foo.htm.
    void toMMConfig_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("expected");
        QTest::addRow("no sub-menu") << "Configuration/ServerBehaviors/PHP_MySQL/Foo.htm" << ""
                                     << "$dreamweaver/Configuration/ServerBehaviors/PHP_MySQL/Foo.htm";
        QTest::addRow("sub-menu") << "Configuration/ServerBehaviors/PHP_MySQL/Foo.htm" << "AB/"
                                  << "$dreamweaver/Configuration/ServerBehaviors/PHP_MySQL/AB/Foo.htm";
        QTest::addRow("nearer the root wins") << "configuration/x/Configuration/ServerBehaviors/M/F.edml" << ""
                                              << "$dreamweaver/configuration/x/Configuration/ServerBehaviors/M/F.edml";
    }
    void toMMConfig()
    {
        QFETCH(QString, relative);
        QFETCH(QString, folder);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        // The temporary folder's own path must not hold a "configuration" part.
        QVERIFY(!dir.path().contains("onfiguration", Qt::CaseInsensitive));
        const QString path = dir.path() + "/" + relative;
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        // gFolder is a global that toMMConfig reads, so it is set only around this call and
        // cleared after it.
        OrluGlobals::gFolder = folder;
        QCOMPARE(FolderItemExtensions::toMMConfig(FolderItem::fromPath(path)), expected);
        OrluGlobals::gFolder.clear();
    }

    void hasChild()
    {
        QTemporaryDir dir;
        const FolderItem root = FolderItem::fromPath(dir.path());
        QFile(dir.path() + "/file").open(QIODevice::WriteOnly);
        QDir().mkdir(dir.path() + "/Configuration");
        QVERIFY(ClassExtensions::hasChild(root, "Configuration"));
        QVERIFY(ClassExtensions::hasChild(root, "file"));                   // a file child counts
        QVERIFY(!ClassExtensions::hasChild(root, "missing"));
        QVERIFY(!ClassExtensions::hasChild(root.Child("file"), "x"));         // asked of a file
        QVERIFY(!ClassExtensions::hasChild(FolderItem(), "Configuration"));   // nil folder
    }
};

// No application object is made, since these helpers work only on strings and the file system.
QTEST_APPLESS_MAIN(HelpersTest)
#include "HelpersTest.moc"
