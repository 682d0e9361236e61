/*
 * Unit tests for the build-folder routines the bundle action relies on, each run against a fresh
 * temporary tree that holds a configuration folder with one server model folder and an empty
 * Desktop folder. The pure text helpers come first: script-path adjustment for a sub-menu, marking
 * of a builder dialog with the header and its new title, and shortening of long behaviour names.
 * Then choose is driven to make or reuse a build folder, to report why it cannot, and to refuse
 * places inside the configuration folder, whether reached directly, through a link or through a
 * bind mount. The copy tests pair copyFiles with removeSources, which reads the Copied list
 * copyFiles fills, so a source goes only when its complete copy still stands; writeMxi is tested
 * last.
 */
#include "BuildSettings.h"
#include "catalogue/BuildFolder.h"
#include "common/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace BuildFolder;

namespace {

// Set once in main before any test runs; the bind-mount rows skip themselves when it is false,
// since mounting needs privilege outside a namespace of the process's own.
bool gOwnMounts = false;   // this process has a mount namespace of its own

QByteArray header()
{
    // Expected results prepend this same text, so a change to the web page setting moves every
    // expectation with it.
    return QByteArray("<!-- Wrapped with Parvelle by Quillon -->\n<!-- For more information about Parvelle, please see ")
        + BuildSettings::WebPage + "/ -->\n";
}

QByteArray read(const QString& path)
{
    QFile file(path);
    // A placeholder instead of an empty array lets a comparison tell an unreadable file from an
    // empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QString systemSays(int code)
{
    // The system's own text for an errno value, so expected messages match whatever locale
    // strerror answers in.
    return QString::fromLocal8Bit(std::strerror(code));
}

QStringList entries(const QString& path)
{
    // Hidden entries are listed and sorted by name, so comparisons catch stray dot files and do
    // not depend on directory order.
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

bool isRegularItself(const QString& path)
{
    struct stat info {};
    // lstat rather than stat: a symbolic link to a regular file counts as not regular, which is
    // how the tests prove a link was replaced and not written through.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

// Every slot runs after init, so each test starts from the same fresh tree.
class BuildFolderTest final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // The configuration folder and the PHP_MySQL model folder inside it, rebuilt by init; choose
    // takes both to tell which places it must refuse.
    FolderItem m_config;
    FolderItem m_model;

private slots:
    void init()
    {
        // Clearing and remaking the temporary folder drops the links, pipes and files the previous
        // test left behind.
        QDir(m_dir.path()).removeRecursively();
        QVERIFY(QDir().mkpath(m_dir.path()));
        // The model holds one behaviour: a builder dialog titled "Insert Record", carrying the
        // marker, and its group file.
        QVERIFY(TestSupport::makeTree(m_dir.path(), {
            {"Configuration/ServerBehaviors/PHP_MySQL/Insert.htm", TestSupport::builderDialog("Insert Record")},
            {"Configuration/ServerBehaviors/PHP_MySQL/Insert.edml", "<group/>"},
            {"Desktop/", {}},
        }));
        m_config = FolderItem::fromPath(m_dir.path() + "/Configuration");
        m_model = m_config.Child("ServerBehaviors").Child("PHP_MySQL");
    }

    void scriptPaths_data()
    {
        // menu is the sub-menu path with one trailing slash per level; only double-quoted src
        // attributes that start with "../" gain one "../" per level.
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("adjusted");
        // The page mixes what is adjusted with what is not: an href, a "./" path and a
        // single-quoted src all stay as they are.
        const QByteArray page = "<script src=\"../../Shared/a.js\"></script>\n<SCRIPT SRC=\"../x.js\"></SCRIPT>\n"
                                "<link href=\"../c.css\"><script src=\"./b.js\"></script><script src='../q.js'>";
        QTest::addRow("no sub-menu") << "" << page << page;
        // With "JS/" "../../Shared/a.js" becomes "../../../Shared/a.js" and the capitalised SRC is
        // adjusted too, while the rest of the page is unchanged.
        QTest::addRow("one level")
            << "JS/" << page
            << QByteArray("<script src=\"../../../Shared/a.js\"></script>\n<SCRIPT SRC=\"../../x.js\"></SCRIPT>\n"
                          "<link href=\"../c.css\"><script src=\"./b.js\"></script><script src='../q.js'>");
        // Two levels add "../../": "../a.js" becomes "../../../a.js", and a match at the very end
        // of the text is adjusted as well.
        QTest::addRow("two levels") << "JS/Forms/" << QByteArray("src=\"../a.js\"src=\"../")
                                    << QByteArray("src=\"../../../a.js\"src=\"../../../");
        // Blank names still count as levels: " /A/ /" holds three, so "../" becomes
        // "../../../../".
        QTest::addRow("blank levels count") << " /A/ /" << QByteArray("src=\"../a") << QByteArray("src=\"../../../../a");
        // Non-ASCII bytes on either side of a match pass through unchanged; the text is worked on
        // as bytes.
        QTest::addRow("Latin-1 bytes stay") << "JS/" << QByteArray("\xe9src=\"../\xff") << QByteArray("\xe9src=\"../../\xff");
        // Matching ignores letter case and resumes after each inserted "../", which is never
        // matched again; a bare ="../ with no src before it is left alone.
        QTest::addRow("at the start, back to back, mixed case") << "JS/" << QByteArray("src=\"../sRc=\"../=\"../")
                                                                << QByteArray("src=\"../../sRc=\"../../=\"../");
    }
    void scriptPaths()
    {
        QFETCH(QString, menu);
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, adjusted);
        QCOMPARE(adjustScriptPaths(text, menu), adjusted);
    }

    void marking_data()
    {
        QTest::addColumn<QByteArray>("text");
        // name is the display title to put into the first title element; result is the whole
        // expected text, header included.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("result");
        const QByteArray marker = "<!-- auto-generated=true -->";
        // The marker is removed but its newline stays, and only the first title is rewritten, in
        // lowercase tags; the second keeps its text.
        QTest::addRow("builder dialog")
            << QByteArray("<!DOCTYPE x>\n" + marker + "\n<title>Old</title>\n<title>Second</title>\n") << "New Name"
            << header() + "<!DOCTYPE x>\n\n<title>New Name</title>\n<title>Second</title>\n";
        // The title goes in literally: "$1", "\1" and "$&" are not expanded as replacement
        // references, and an uppercase TITLE tag is still found.
        QTest::addRow("dollar and backslash stand for themselves")
            << QByteArray(marker + "<TITLE>x</TITLE>") << "A $1 \\1 $& \\"
            << header() + "<title>A $1 \\1 $& \\</title>";
        // Removal repeats until no marker is left: taking out the inner marker joins "<!-- auto-"
        // and "generated=true -->" into a new one, which goes too, leaving "ab".
        QTest::addRow("every marker, also one that removal joins")
            << QByteArray(marker + "a<!-- auto-" + marker + "generated=true -->b" + marker) << "N"
            << header() + "ab";
        // Without a title element nothing is inserted; the result is the header and the text with
        // its marker removed.
        QTest::addRow("no title") << QByteArray(marker) << "N" << header();
        // The title goes in the text's own encoding: UTF-8 when the text is valid UTF-8, else
        // Latin-1 with a reference for each character Latin-1 lacks.
        QTest::addRow("Latin-1 text, Latin-1 title")
            << QByteArray(marker + "<title>x</title>\xe9t\xe9") << QString::fromUtf8("Caf\u00e9")
            << header() + "<title>Caf\xe9</title>\xe9t\xe9";
        // Each character beyond Latin-1 becomes a decimal reference to its code point, U+20AC
        // giving &#8364; and U+1F600 giving &#128512;, one reference for the whole surrogate pair;
        // é stays a single byte and a literal "&#1;" keeps its ampersand.
        QTest::addRow("Latin-1 text, characters beyond Latin-1")
            << QByteArray(marker + "<title>x</title>\xe9") << QString::fromUtf8("\u20ac \U0001F600 \u00e9&#1;")
            << header() + "<title>&#8364; &#128512; \xe9&#1;</title>\xe9";
        QTest::addRow("UTF-8 text, UTF-8 title")
            << QByteArray(marker + "<title>x</title>\xc3\xa9") << QString::fromUtf8("Caf\u00e9 \u20ac \U0001F600")
            << header() + "<title>Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80</title>\xc3\xa9";
        // Pure ASCII is valid UTF-8, so the title is written in UTF-8.
        QTest::addRow("ASCII text, UTF-8 title")
            << QByteArray(marker + "<title>x</title>") << QString::fromUtf8("Caf\u00e9")
            << header() + "<title>Caf\xc3\xa9</title>";
    }
    void marking()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, name);
        QFETCH(QByteArray, result);
        // marked gives nullopt only for text without a marker, which unmarkedStaysUnmarked checks;
        // every row here carries one.
        const std::optional<QByteArray> done = marked(text, name);
        QVERIFY(done.has_value());
        QCOMPARE(*done, result);
    }

    void unmarkedStaysUnmarked()
    {
        QVERIFY(!marked(TestSupport::builderDialog("T", false), "N").has_value());
        // The marker must match in its exact letter case; an uppercase one leaves the text
        // unmarked.
        QVERIFY(!marked("<!-- AUTO-GENERATED=TRUE -->", "N").has_value());
    }

    void mxiName_data()
    {
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<QString>("base");
        // Names of up to 19 characters are kept; characters are counted, not UTF-16 units, so a
        // name whose 19th character takes a surrogate pair, 20 units, is still kept.
        QTest::addRow("19 unchanged") << "Insert Master Detai" << "Insert Master Detai";
        QTest::addRow("19 characters, one beyond the basic plane") << "Insert Master Deta😀" << "Insert Master Deta😀";
        // From 20 characters on the name is shortened, as the rows give it: "Update Record Values"
        // becomes "UpdtRcrdVl".
        QTest::addRow("20 shortened") << "Update Record Values" << "UpdtRcrdVl";
        QTest::addRow("long") << "Insert Master Detail Record Set" << "InsrtMstrDt";
    }
    void mxiName()
    {
        QFETCH(QString, behaviour);
        QFETCH(QString, base);
        QCOMPARE(mxiBaseName(behaviour), base);
    }

    void chooseFolder()
    {
        const FolderItem desktop = FolderItem::fromPath(m_dir.path() + "/Desktop");
        // The child is made; the chosen folder itself when it bears the name, letter case ignored.
        const auto made = choose(desktop, "Insert Record", m_model, m_config);
        // The first call creates Desktop/Insert Record, named after the title.
        QVERIFY(made.has_value());
        QCOMPARE(made->path(), desktop.path() + "/Insert Record");
        QVERIFY(made->Directory());
        // Asking again with the made folder as the chosen one returns that folder, because its own
        // name matches the title case-insensitively.
        const auto itself = choose(*made, "INSERT record", m_model, m_config);
        QVERIFY(itself.has_value());
        QCOMPARE(itself->path(), made->path());
        // Nothing was created inside the reused folder.
        QCOMPARE(entries(made->path()), QStringList());

        // A "/" in the display name becomes ":" in the folder's name.
        const auto slashed = choose(desktop, "Dynamic List/Menu", m_model, m_config);
        QVERIFY(slashed.has_value());
        QCOMPARE(slashed->path(), desktop.path() + "/Dynamic List:Menu");
        // The match on the folder's own name is made after the slash becomes a colon, so the same
        // display name finds the folder again.
        QCOMPARE(choose(*slashed, "Dynamic List/Menu", m_model, m_config)->path(), slashed->path());
    }

    // Every failure but Cancel says why, naming the file, after the usual sentence; nothing is
    // made and nothing in the way changes.
    void chooseFails_data()
    {
        QTest::addColumn<QString>("chosen");   // below the test folder; empty for Cancel
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("why");      // after the sentence, with <dir> for the test folder
        QTest::addRow("cancel") << "" << "Insert Record" << "";
        // Titles that are empty, ".", "..", or hold a NUL cannot name a folder and are refused
        // before anything on disk is touched.
        for (const QString& name : {QString(), QString("."), QString(".."), QString("a") + QChar(0)})
            QTest::addRow("title \"%s\"", qPrintable(name)) << "Desktop" << name << "The title \"" + name + "\" cannot name a folder.";
        // A chosen folder that does not exist gives ENOENT, with the path it was given.
        QTest::addRow("missing chosen folder") << "Desktop/missing" << "Insert Record"
                                               << "Cannot use the folder \"<dir>/Desktop/missing\": " + systemSays(ENOENT);
        // A plain file already at the build folder's name gives EEXIST and must survive unchanged.
        QTest::addRow("file where the build folder goes") << "Desktop" << "Taken"
                                                          << "Cannot create the folder \"<dir>/Desktop/Taken\": " + systemSays(EEXIST);
        // 351 bytes exceed the 255-byte limit common Linux file systems set for one name, so
        // creating the folder fails with ENAMETOOLONG.
        const QString longName(351, 'T');
        QTest::addRow("title too long for a folder name") << "Desktop" << longName
                                                         << "Cannot create the folder \"<dir>/Desktop/" + longName + "\": " + systemSays(ENAMETOOLONG);
        QTest::addRow("read-only parent") << "Desktop/Locked" << "Insert Record"
                                          << "Cannot create the folder \"<dir>/Desktop/Locked/Insert Record\": "
                + systemSays(::geteuid() == 0 ? EROFS : EACCES);
    }
    void chooseFails()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, name);
        QFETCH(QString, why);
        // Made for every row, so the checks below can show the file in the way and the locked
        // folder both survive.
        QVERIFY(TestSupport::makeTree(m_dir.path(), {{"Desktop/Taken", "file"}, {"Desktop/Locked/", {}}}));
        std::optional<TestSupport::BindMount> mount;
        if (chosen == "Desktop/Locked") {
            const QString locked = m_dir.path() + "/" + chosen;
            if (::geteuid() == 0) {
                if (!gOwnMounts)
                    QSKIP("root writes into any folder, and no mount namespace of our own here for a read-only mount");
                mount.emplace(locked, locked, true);
                QVERIFY(mount->ok());
            } else {
                // Owner read and search without write: the folder can be listed but nothing can be
                // created in it.
                QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
            }
        }
        const QStringList before = entries(m_dir.path() + "/Desktop");
        // An empty chosen path stands for Cancel in the folder dialog and is passed as nullopt.
        const auto place = choose(chosen.isEmpty() ? std::nullopt : std::optional(FolderItem::fromPath(m_dir.path() + "/" + chosen)),
                                  name, m_model, m_config);
        // Write permission is given back before any check can fail and leave the test early, so
        // init can still remove the tree afterwards.
        QFile::setPermissions(m_dir.path() + "/Desktop/Locked", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(!place.has_value());
        // Cancel gives the usual sentence alone; every other failure adds a blank line and the
        // reason, with <dir> replaced by the real test folder.
        QCOMPARE(place.error(), why.isEmpty() ? kNoFolderMessage : kNoFolderMessage + "\n\n" + QString(why).replace("<dir>", m_dir.path()));
        QCOMPARE(entries(m_dir.path() + "/Desktop"), before);
        QCOMPARE(entries(m_dir.path() + "/Desktop/Locked"), QStringList());
        QCOMPARE(read(m_dir.path() + "/Desktop/Taken"), QByteArray("file"));
    }

    // A build folder in the configuration folder could put a copy over its own source.
    void refusedPlaces_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("name");
        // Empty for a plain path, "link ..." for a symbolic link or "bind ..." for a bind mount at
        // Desktop/Other; the last word names the target.
        QTest::addColumn<QString>("other");   // another path to a folder of the configuration: how it is made
        // The title differs in letter case from the model folder's name, and the place is still
        // refused.
        QTest::addRow("the model folder by its parent") << "Configuration/ServerBehaviors" << "php_mysql" << "";
        QTest::addRow("the model folder itself") << "Configuration/ServerBehaviors/PHP_MySQL" << "PHP_MySQL" << "";
        QTest::addRow("inside the model folder") << "Configuration/ServerBehaviors/PHP_MySQL" << "Insert Record" << "";
        QTest::addRow("inside the configuration folder") << "Configuration" << "Insert Record" << "";
        // An empty chosen path picks the test folder itself, whose child named "Configuration" is
        // the configuration folder.
        QTest::addRow("the configuration folder") << "" << "Configuration" << "";
        QTest::addRow("inside, through a link") << "Desktop/Other" << "Insert Record" << "link ServerBehaviors";
        QTest::addRow("the model folder by a link at the title") << "Desktop" << "Other" << "link model";
        QTest::addRow("the model folder bound at the title") << "Desktop" << "Other" << "bind model";
        QTest::addRow("inside the configuration folder bound elsewhere") << "Desktop/Other/ServerBehaviors" << "Insert Record"
                                                                         << "bind configuration";
        QTest::addRow("inside the model folder bound elsewhere") << "Desktop/Other" << "Insert Record" << "bind model";
    }
    void refusedPlaces()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, name);
        QFETCH(QString, other);
        const QString at = m_dir.path() + "/Desktop/Other";
        // The target is the model folder, the configuration folder, or else its ServerBehaviors
        // folder, which the plain link row uses.
        const QString target = other.endsWith("model") ? m_model.path()
            : other.endsWith("configuration")          ? m_config.path()
                                                       : m_config.path() + "/ServerBehaviors";
        std::optional<TestSupport::BindMount> mount;
        if (other.startsWith("link")) {
            // QFile::link makes a symbolic link at Desktop/Other that points at the target.
            QVERIFY(QFile::link(target, at));
        } else if (other.startsWith("bind")) {
            if (!gOwnMounts)
                QSKIP("no mount namespace of our own here: bind mounts need privilege");
            QVERIFY(QDir().mkpath(at));
            // The mount lives as long as the BindMount object, which is scoped to this test.
            mount.emplace(target, at);
            QVERIFY(mount->ok());
        }
        const QStringList before = entries(m_model.path());
        const auto place = choose(FolderItem::fromPath(m_dir.path() + "/" + chosen), name, m_model, m_config);
        QVERIFY(!place.has_value());
        // QVERIFY2 prints the actual message when the refusal phrase is missing.
        QVERIFY2(place.error().contains("inside the Dreamweaver configuration folder"), qPrintable(place.error()));
        QCOMPARE(entries(m_model.path()), before);
        // Nothing new may appear in the configuration tree: it still holds only ServerBehaviors
        // and PHP_MySQL below it.
        QCOMPARE(entries(m_config.path()), QStringList{"ServerBehaviors"});
        QCOMPARE(entries(m_config.path() + "/ServerBehaviors"), QStringList{"PHP_MySQL"});
    }

    // Only the sources whose complete copy this run made are counted, and only those are removed.
    void failedCopyRemovesNothing()
    {
        const FolderItem build = FolderItem::fromPath(m_dir.path() + "/Desktop/Build");
        // The build folder already holds a stale Insert.htm file, which may be replaced, and an
        // Insert.edml folder with content, which may not.
        QVERIFY(TestSupport::makeTree(build.path(), {{"Insert.htm", "stale"}, {"Insert.edml/inside", "a folder in the way"}}));
        QList<Copied> copied;
        // The arguments are the sources in order, the build folder, the dialog's name (the one
        // file that is marked), the sub-menu path and the display title; copied collects each
        // finished copy.
        const Status status = copyFiles({m_model.Child("Insert.htm"), m_model.Child("Insert.edml")}, build,
                                        "Insert.htm", "JS/", "Insert Record", copied);
        QVERIFY(!status.has_value());
        QVERIFY2(status.error().contains("Insert.edml"), qPrintable(status.error()));
        // The dialog was copied before the group file failed, so exactly one entry exists although
        // the status as a whole is a failure.
        QCOMPARE(copied.size(), 1);
        QCOMPARE(copied.at(0).source.Name(), QString("Insert.htm"));
        QCOMPARE(read(build.path() + "/Insert.edml/inside"), QByteArray("a folder in the way"));
        // The stale file was replaced by a marked copy, header first.
        QVERIFY(read(build.path() + "/Insert.htm").startsWith(header()));

        // Insert.edml's name stands in the build folder, but not as this run's copy: it stays.
        const QStringList kept = removeSources(copied, build);
        // Insert.htm's source goes because its copy is intact; Insert.edml is not in copied, so it
        // is neither removed nor reported as kept.
        QCOMPARE(kept, QStringList());
        QCOMPARE(entries(m_model.path()), QStringList{"Insert.edml"});
        QCOMPARE(read(m_model.path() + "/Insert.edml"), QByteArray("<group/>"));
    }

    // An empty folder in the way is replaced; the copy keeps the source's codes.
    void copyReplacesEmptyFolderAndKeepsCodes()
    {
        // SetMacCodes gives an expected-style result; a value here means the codes were accepted.
        QVERIFY(m_model.Child("Insert.edml").SetMacCodes("TEXT", "DmWr").has_value());
        const FolderItem build = FolderItem::fromPath(m_dir.path() + "/Desktop/Build");
        QVERIFY(TestSupport::makeTree(build.path(), {{"Insert.edml/", {}}}));
        QList<Copied> copied;
        // A source that does not exist is passed over without failing the call and without an
        // entry in copied.
        QVERIFY(copyFiles({m_model.Child("Insert.edml"), m_model.Child("Absent.edml")}, build, "Insert.htm", "", "N", copied).has_value());
        QCOMPARE(copied.size(), 1);
        // The empty Insert.edml folder was replaced by the file itself.
        QCOMPARE(read(build.path() + "/Insert.edml"), QByteArray("<group/>"));
        // The creator is checked only where the source reads its type back, since a file system
        // may not keep the codes.
        if (m_model.Child("Insert.edml").MacType() == "TEXT")
            QCOMPARE(build.Child("Insert.edml").MacCreator(), QByteArray("DmWr"));
    }

    // Links or a pipe in the build folder at the copies' names are replaced by the copies
    // themselves: nothing they point at is written, and every source ends either where it was
    // or as a complete copy in the build folder.
    void whatStandsAtACopysNameIsReplaced_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("obstacle");
        QTest::addRow("link to the model's dialog file") << "Insert.htm" << "source";
        QTest::addRow("link to the model's group file") << "Insert.edml" << "source";
        QTest::addRow("link to a file elsewhere") << "Insert.htm" << "elsewhere";
        QTest::addRow("pipe") << "Insert.htm" << "fifo";
    }
    void whatStandsAtACopysNameIsReplaced()
    {
        QFETCH(QString, name);
        QFETCH(QString, obstacle);
        const FolderItem build = FolderItem::fromPath(m_dir.path() + "/Desktop/Build");
        // copyFiles writes into an existing build folder, so it is made first.
        QVERIFY(build.CreateAsFolder());
        const QString outside = m_dir.path() + "/elsewhere.txt";
        QVERIFY(TestSupport::makeTree(m_dir.path(), {{"elsewhere.txt", "keep me"}}));
        const QString at = build.path() + "/" + name;
        // For "source" the link points at the very file being copied, so writing through it would
        // overwrite that source; for "elsewhere" it points outside; otherwise a named pipe sits at
        // the name.
        if (obstacle == "source")
            QVERIFY(QFile::link(m_model.path() + "/" + name, at));
        else if (obstacle == "elsewhere")
            QVERIFY(QFile::link(outside, at));
        else
            QCOMPARE(::mkfifo(QFile::encodeName(at).constData(), 0600), 0);
        // Read before copying, since the source is removed by the end of the test.
        const QByteArray dialog = read(m_model.path() + "/Insert.htm");

        QList<Copied> copied;
        const Status status = copyFiles({m_model.Child("Insert.htm"), m_model.Child("Insert.edml")}, build,
                                        "Insert.htm", "", "Insert Record", copied);
        QVERIFY2(status.has_value(), qPrintable(TestSupport::errorText(status)));
        // Both copies are intact, so both sources go and none is reported as kept.
        QCOMPARE(removeSources(copied, build), QStringList());

        QCOMPARE(read(outside), QByteArray("keep me"));
        QCOMPARE(entries(build.path()), (QStringList{"Insert.edml", "Insert.htm"}));
        // Checked with lstat: both names are now regular files, not whatever stood there before.
        QVERIFY(isRegularItself(build.path() + "/Insert.htm") && isRegularItself(build.path() + "/Insert.edml"));
        // With no sub-menu and the title already "Insert Record", the copy differs from the source
        // only by the removed marker and the header.
        QByteArray expected = dialog;
        expected.replace("<!-- auto-generated=true -->", "");
        QCOMPARE(read(build.path() + "/Insert.htm"), header() + expected);
        QCOMPARE(read(build.path() + "/Insert.edml"), QByteArray("<group/>"));
        QCOMPARE(entries(m_model.path()), QStringList());
    }

    // A source stays unless the build folder still holds, at its name, the very file this run
    // wrote for it: not a link, not the source itself, not another or a cut file.
    void sourceStaysWithoutItsCopy_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addRow("copy turned into a link to its source") << "link to source";
        QTest::addRow("copy replaced by another file") << "other file";
        QTest::addRow("copy cut short") << "cut";
        QTest::addRow("copy gone") << "gone";
    }
    void sourceStaysWithoutItsCopy()
    {
        QFETCH(QString, change);
        const FolderItem build = FolderItem::fromPath(m_dir.path() + "/Desktop/Build");
        QVERIFY(build.CreateAsFolder());
        QList<Copied> copied;
        // One intact copy to start from; each row then spoils it in one way before removeSources
        // runs.
        QVERIFY(copyFiles({m_model.Child("Insert.edml")}, build, "Insert.htm", "", "N", copied).has_value());
        QCOMPARE(copied.size(), 1);
        const QString copy = build.path() + "/Insert.edml";
        if (change == "link to source") {
            QVERIFY(QFile::remove(copy));
            QVERIFY(QFile::link(m_model.path() + "/Insert.edml", copy));
        } else if (change == "other file") {
            // Made before the copy goes, so it cannot take over the copy's inode.
            QVERIFY(TestSupport::makeTree(build.path(), {{"other", "<other/>"}}));
            // rename puts a different inode with different bytes at the copy's name in one step.
            QVERIFY(::rename(QFile::encodeName(build.path() + "/other").constData(), QFile::encodeName(copy).constData()) == 0);
        } else if (change == "cut") {
            // Cut to 3 bytes: the same inode, but no longer the whole copy.
            QVERIFY(QFile::resize(copy, 3));
        } else {
            QVERIFY(QFile::remove(copy));
        }
        // removeSources returns one line per source it keeps, naming the file, and that source
        // keeps its bytes.
        const QStringList kept = removeSources(copied, build);
        QCOMPARE(kept.size(), 1);
        QVERIFY2(kept.first().contains("Insert.edml"), qPrintable(kept.first()));
        QCOMPARE(read(m_model.path() + "/Insert.edml"), QByteArray("<group/>"));
    }

    // A pipe among the files is passed over like a missing file; the copying does not wait on it.
    void pipeAmongTheFilesIsPassedOver()
    {
        // A named pipe among the sources, named like a participant of the behaviour.
        QCOMPARE(::mkfifo(QFile::encodeName(m_model.path() + "/Insert_pipe.edml").constData(), 0600), 0);
        const FolderItem build = FolderItem::fromPath(m_dir.path() + "/Desktop/Build");
        QVERIFY(build.CreateAsFolder());
        QList<Copied> copied;
        // The call returning at all shows the pipe was not opened for reading, which would wait
        // for a writer; it is skipped like a missing file and gives no entry.
        QVERIFY(copyFiles({m_model.Child("Insert_pipe.edml"), m_model.Child("Insert.edml")}, build, "Insert.htm", "", "N", copied)
                    .has_value());
        QCOMPARE(copied.size(), 1);
        QCOMPARE(copied.at(0).source.Name(), QString("Insert.edml"));
        QCOMPARE(entries(build.path()), QStringList{"Insert.edml"});
        QCOMPARE(removeSources(copied, build), QStringList());
        QCOMPARE(entries(m_model.path()), QStringList{"Insert.htm"});
        // The pipe stays in the model folder; only the copied source was removed.
        QVERIFY(QFileInfo::exists(m_model.path() + "/Insert_pipe.edml"));
    }

    // A source that does not read back as the size it claims is a failed copy, not a copy: the
    // kernel's status files say they are empty and yet hold text.
    void sourceNotReadWholeStopsTheCopies()
    {
        // Skipped where no process status file exists.
        if (!QFileInfo(QStringLiteral("/proc/self/status")).isFile())
            QSKIP("no process status file to read");
        // Reached through a link named like a participant, so the copier meets a file whose
        // reported size is zero while reading it yields text.
        QVERIFY(QFile::link(QStringLiteral("/proc/self/status"), m_model.path() + "/Insert_main.edml"));
        const FolderItem build = FolderItem::fromPath(m_dir.path() + "/Desktop/Build");
        QVERIFY(build.CreateAsFolder());
        QList<Copied> copied;
        // The status file comes second, so the first copy completes, the failure stops the run,
        // and Insert.htm after it is never copied.
        const Status status = copyFiles({m_model.Child("Insert.edml"), m_model.Child("Insert_main.edml"), m_model.Child("Insert.htm")},
                                        build, "Insert.htm", "", "N", copied);
        QVERIFY(!status.has_value());
        QVERIFY2(status.error().contains("Insert_main.edml"), qPrintable(status.error()));
        QCOMPARE(copied.size(), 1);
        // Neither a partial copy of the status file nor the dialog appears in the build folder.
        QCOMPARE(entries(build.path()), QStringList{"Insert.edml"});
    }

    // A link at the installation file's name is replaced; what it points at stays as it was.
    void mxiOverALink()
    {
        const QString outside = m_dir.path() + "/elsewhere.txt";
        QVERIFY(TestSupport::makeTree(m_dir.path(), {{"elsewhere.txt", "keep me"}}));
        const QString mxi = m_dir.path() + "/Desktop/Insert.mxi";
        QVERIFY(QFile::link(outside, mxi));
        // writeMxi replaces the link with a regular file instead of writing through it.
        QVERIFY(writeMxi(FolderItem::fromPath(mxi), "<macromedia-extension/>").has_value());
        QVERIFY(isRegularItself(mxi));
        QCOMPARE(read(mxi), QByteArray("<macromedia-extension/>"));
        QCOMPARE(read(outside), QByteArray("keep me"));
    }

    void mxiFile()
    {
        const FolderItem file = FolderItem::fromPath(m_dir.path() + "/Desktop/Insert.mxi");
        // The text is written as UTF-8, é taking two bytes.
        QVERIFY(writeMxi(file, QString::fromUtf8("<a>\u00e9</a>")).has_value());
        QCOMPARE(read(file.path()), QByteArray("<a>\xc3\xa9</a>"));
        const QByteArray type = file.MacType();
        // Four zero bytes mean no type was stored, where the file system keeps no codes; when it
        // does, the type is TEXT and the creator MmXm.
        QVERIFY(type == "TEXT" || type == QByteArray(4, '\0'));
        if (type == "TEXT")
            QCOMPARE(file.MacCreator(), QByteArray("MmXm"));
        // A missing parent folder makes writeMxi fail; no folders are created on the way.
        QVERIFY(!writeMxi(FolderItem::fromPath(m_dir.path() + "/Desktop/no/such/Insert.mxi"), "x").has_value());
    }
};

int main(int argc, char** argv)
{
    // Checked once before the application object exists; the mount tests read the flag to decide
    // whether to skip.
    gOwnMounts = TestSupport::ownMountNamespace();
    QCoreApplication app(argc, argv);
    BuildFolderTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "BuildFolderTest.moc"
