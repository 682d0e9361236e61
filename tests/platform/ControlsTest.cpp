/*
 * Checks selection rules for PopupMenu and Listbox, using a QSignalSpy attached before any rows
 * exist to count every Change signal each control raises.
 */
#include "platform/Controls.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

class ControlsTest final : public QObject {
    Q_OBJECT
private slots:
    void popupMenuRules()
    {
        PopupMenu menu;
        QSignalSpy changes(&menu, &PopupMenu::Change);
        menu.AddRow("one");
        menu.AddRow("two");
        QCOMPARE(menu.ListIndex(), -1);      // adding rows selects nothing
        QCOMPARE(menu.Text(), QString());
        QCOMPARE(changes.count(), 0);
        menu.setListIndex(1);
        QCOMPARE(changes.count(), 1);        // setting the selection in code raises Change
        QCOMPARE(menu.Text(), QString("two"));
        menu.AddRow("three");
        QCOMPARE(menu.ListIndex(), 1);
        menu.DeleteAllRows();
        QCOMPARE(menu.ListIndex(), -1);
        QCOMPARE(menu.ListCount(), 0);
        // Clearing the rows drops the selection to -1 but raises no Change here, unlike Listbox
        // below.
        QCOMPARE(changes.count(), 1);
        // Setting -1 while already at -1 still raises Change: the count goes from 1 to 2.
        menu.setListIndex(-1);
        QCOMPARE(changes.count(), 2);
        QCOMPARE(menu.Text(), QString());
    }

    void listboxChangeFollowsSelection()
    {
        Listbox list;
        QSignalSpy changes(&list, &Listbox::Change);
        list.AddRow("a");
        list.AddRow("b");
        QCOMPARE(list.SelCount(), 0);
        list.setListIndex(1);
        QCOMPARE(list.ListIndex(), 1);
        QCOMPARE(list.SelCount(), 1);
        // Only a lower bound, since how many Change signals one selection raises is left open.
        QVERIFY(changes.count() >= 1);
        const int before = changes.count();
        list.DeleteAllRows();                // the selection goes with the rows
        // Exactly one more Change, for the lost selection.
        QCOMPARE(changes.count(), before + 1);
        QCOMPARE(list.SelCount(), 0);
        QCOMPARE(list.ListIndex(), -1);
    }
};

// The class is declared in this .cpp, so its moc output is included below.
QTEST_MAIN(ControlsTest)
#include "ControlsTest.moc"
