#include "app/OrluGlobals.h"
#include "catalogue/BundleDesc.h"
#include "common/TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace OrluGlobals;

class BundleDescTest final : public QObject {
    Q_OBJECT

    QMainWindow* m_parent = nullptr;

    // Shows a new sheet over the parent window and lets answer work in it while it is open.
    void runSheet(std::function<void(BundleDesc*)> answer)
    {
        TestSupport::answerModal([answer](QWidget* modal) {
            auto* sheet = qobject_cast<BundleDesc*>(modal);
            QVERIFY(sheet);
            answer(sheet);
        });
        BundleDesc::instance()->ShowModalWithin(m_parent);
    }

private slots:
    void initTestCase()
    {
        m_parent = new QMainWindow;
        m_parent->resize(300, 300);
        m_parent->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_parent));
    }
    void cleanupTestCase() { delete m_parent; }

    void init()
    {
        gAuthorName = "john smith";
        gRenameAs = "Insert Record";
        gDescription.clear();
        gFolder = "unchanged/";
    }

    void layout()
    {
        QPointer<BundleDesc> seen;
        runSheet([&](BundleDesc* sheet) {
            seen = sheet;
            QCOMPARE(sheet->size(), QSize(436, 303));
            QVERIFY(sheet->windowFlags().testFlag(Qt::Sheet));
            QCOMPARE(sheet->windowModality(), Qt::WindowModal);
            QCOMPARE(sheet->parentWidget(), m_parent);
            const QList<QPair<QString, QRect>> controls = {
                {"StaticText3", {20, 15, 116, 20}}, {"folder", {148, 14, 268, 22}},
                {"StaticText4", {206, 48, 116, 20}}, {"RenameAs", {336, 47, 80, 22}},
                {"StaticText1", {20, 48, 152, 20}}, {"EditField1", {20, 80, 396, 171}},
                {"PushButton2", {132, 263, 80, 20}}, {"PushButton1", {224, 263, 80, 20}},
            };
            for (const auto& [name, rect] : controls) {
                QWidget* control = sheet->findChild<QWidget*>(name);
                QVERIFY2(control, qPrintable(name));
                QCOMPARE(control->geometry(), rect);
            }
            QCOMPARE(sheet->folder->text(), QString("JS/"));
            QCOMPARE(sheet->RenameAs->text(), QString("Insert Record"));
            QVERIFY(!sheet->RenameAs->isVisible());
            QVERIFY(!sheet->StaticText4->isVisible());
            QCOMPARE(sheet->PushButton2->text(), QString("Cancel"));
            QCOMPARE(sheet->PushButton1->text(), QString("OK"));
            QVERIFY(sheet->PushButton1->isDefault());
            sheet->PushButton2->click();
        });
        // Closed by its button: gone, and the next action gets a new one.
        QVERIFY(seen.isNull());
    }

    void lostFocus_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addRow("separators") << "A:B\\C" << "A/B/C/";
        QTest::addRow("slashes at the ends") << "//A//" << "A/";
        QTest::addRow("blanks only") << "   " << "";
        QTest::addRow("blanks outside slashes") << " /A/ " << "/A//";
        QTest::addRow("empty") << "" << "";
    }
    void lostFocus()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        runSheet([&](BundleDesc* sheet) {
            sheet->activateWindow();
            sheet->folder->setFocus();
            QTRY_VERIFY(sheet->folder->hasFocus());
            sheet->folder->setText(typed);
            QTest::keyClick(sheet->folder, Qt::Key_Tab);
            QTRY_VERIFY(!sheet->folder->hasFocus());
            QCOMPARE(sheet->folder->text(), shown);
            sheet->PushButton2->click();
        });
        QCOMPARE(gFolder, QString("unchanged/"));
    }

    void atOK_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::addRow("blanks kept") << " A " << " A /";
        QTest::addRow("blanks only") << "  " << "  /";
        QTest::addRow("slashes only") << "///" << "";
        QTest::addRow("normalised") << "AB/CD/" << "AB/CD/";
        QTest::addRow("separators") << "A:B\\C" << "A/B/C/";
        QTest::addRow("author initials") << "JS/" << "JS/";
    }
    void atOK()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        runSheet([&](BundleDesc* sheet) {
            sheet->folder->setText(typed);
            sheet->EditField1->setPlainText("  A description.  ");
            sheet->PushButton1->click();
            // OK leaves the field as typed.
            QCOMPARE(sheet->folder->text(), typed);
        });
        QCOMPARE(gFolder, stored);
        QCOMPARE(gDescription, QString("  A description.  "));
        QCOMPARE(gRenameAs, QString("Insert Record"));
    }

    void emptyAuthorGivesNoSubMenu()
    {
        gAuthorName.clear();
        runSheet([](BundleDesc* sheet) {
            QCOMPARE(sheet->folder->text(), QString("/"));
            sheet->EditField1->setPlainText("d");
            sheet->PushButton1->click();
        });
        QCOMPARE(gFolder, QString());
    }

    void descriptionRequired_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addRow("empty") << "";
        QTest::addRow("blanks and line ends") << " \n\t ";
    }
    void descriptionRequired()
    {
        QFETCH(QString, description);
        QString message;
        bool stillOpen = false;
        runSheet([&](BundleDesc* sheet) {
            sheet->EditField1->setPlainText(description);
            TestSupport::acceptNextMessageBox(&message);
            sheet->PushButton1->click();
            stillOpen = sheet->isVisible();
            sheet->PushButton2->click();
        });
        QCOMPARE(message, QString("You must enter a description!"));
        QVERIFY(stillOpen);
        QVERIFY(gDescription.isEmpty());
        QCOMPARE(gFolder, QString("unchanged/"));
    }

    // Cancel, Escape and the close box store nothing.
    void cancelStoresNothing_data()
    {
        QTest::addColumn<int>("how");
        QTest::addRow("Cancel") << 0;
        QTest::addRow("Escape") << 1;
        QTest::addRow("close box") << 2;
    }
    void cancelStoresNothing()
    {
        QFETCH(int, how);
        gRenameAs = "Kept";
        runSheet([how](BundleDesc* sheet) {
            sheet->folder->setText("X/");
            sheet->EditField1->setPlainText("typed but not confirmed");
            sheet->RenameAs->setText("changed");
            if (how == 0)
                sheet->PushButton2->click();
            else if (how == 1)
                QTest::keyClick(sheet, Qt::Key_Escape);
            else
                sheet->close();
        });
        QVERIFY(gDescription.isEmpty());
        QCOMPARE(gFolder, QString("unchanged/"));
        QCOMPARE(gRenameAs, QString("Kept"));
    }

    // A display name of any length passes through the hidden field unchanged.
    void longDisplayName()
    {
        gRenameAs = QString(40000, 'n') + "$\\";
        const QString before = gRenameAs;
        runSheet([](BundleDesc* sheet) {
            sheet->EditField1->setPlainText("d");
            sheet->PushButton1->click();
        });
        QCOMPARE(gRenameAs, before);
    }
};

int main(int argc, char** argv)
{
    TestSupport::TemporaryHome home;
    QApplication app(argc, argv);
    BundleDescTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "BundleDescTest.moc"
