#pragma once

#include <QComboBox>
#include <QListWidget>
#include <QWidget>

// A pop-up menu with the framework's rules: AddRow never changes the selection, DeleteAllRows
// leaves no row selected (ListIndex -1), and setting ListIndex, in code or by the user, raises Change.
class PopupMenu final : public QComboBox {
    Q_OBJECT
public:
    explicit PopupMenu(QWidget* parent = nullptr);

    void AddRow(const QString& text);
    void DeleteAllRows();
    int ListCount() const { return count(); }
    QString List(int index) const { return itemText(index); }
    int ListIndex() const { return currentIndex(); }
    void setListIndex(int index);
    QString Text() const;                 // the selected row's text, empty when none

signals:
    void Change();
};

// A single-selection list. Change follows every change of the selection, also when rows go.
class Listbox final : public QListWidget {
    Q_OBJECT
public:
    explicit Listbox(QWidget* parent = nullptr);

    void AddRow(const QString& text);
    void DeleteAllRows();
    int ListCount() const { return count(); }
    QString List(int index) const;
    int ListIndex() const;                // -1 when no row is selected
    void setListIndex(int index);
    int SelCount() const { return int(selectedItems().size()); }

signals:
    void Change();
};

// A small busy indicator that turns while it is visible.
class ProgressWheel final : public QWidget {
    Q_OBJECT
public:
    explicit ProgressWheel(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    int m_timer = 0;
    int m_step = 0;
};
