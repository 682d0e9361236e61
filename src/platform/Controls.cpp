/*
 * Implements the small controls the window uses: a popup menu and a list box that report selection
 * changes through a Change signal, and a spinning progress wheel. Both list controls block their
 * own signals while rows are added or cleared. Change then fires on a user's choice or an explicit
 * setListIndex, and for Listbox also on a selection change or when a clear removes a selection.
 */
#include "platform/Controls.h"

#include <QPainter>
#include <QSignalBlocker>
#include <QTimerEvent>

PopupMenu::PopupMenu(QWidget* parent) : QComboBox(parent)
{
    // The user's choice is a change of ListIndex like any other.
    connect(this, &QComboBox::activated, this, [this](int) { emit Change(); });
}

void PopupMenu::AddRow(const QString& text)
{
    // Adding to an empty menu makes QComboBox select row 0; the blocker silences that, and
    // restoring the saved index keeps the menu at -1.
    const QSignalBlocker blocker(this);
    const int selected = currentIndex();
    addItem(text);
    setCurrentIndex(selected);
}

void PopupMenu::DeleteAllRows()
{
    const QSignalBlocker blocker(this);
    clear();
}

void PopupMenu::setListIndex(int index)
{
    {
        const QSignalBlocker blocker(this);
        // An index out of range, negative ones included, clears the choice. Change fires
        // afterwards even when the index did not move.
        setCurrentIndex(index >= 0 && index < count() ? index : -1);
    }
    emit Change();
}

QString PopupMenu::Text() const
{
    return currentIndex() < 0 ? QString() : currentText();
}

Listbox::Listbox(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QListWidget::itemSelectionChanged, this, &Listbox::Change);
}

void Listbox::AddRow(const QString& text)
{
    addItem(text);
}

void Listbox::DeleteAllRows()
{
    const bool hadSelection = !selectedItems().isEmpty();
    {
        const QSignalBlocker blocker(this);
        clear();
    }
    // Change is sent only when a selection was lost, so listeners see the now empty list.
    if (hadSelection)
        emit Change();
}

QString Listbox::List(int index) const
{
    const QListWidgetItem* row = item(index);
    return row ? row->text() : QString();
}

int Listbox::ListIndex() const
{
    const QList<QListWidgetItem*> selected = selectedItems();
    // Single selection leaves at most one selected item; -1 when there is none.
    return selected.isEmpty() ? -1 : row(selected.constFirst());
}

void Listbox::setListIndex(int index)
{
    if (index < 0 || index >= count())
        clearSelection();
    else
        setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
}

ProgressWheel::ProgressWheel(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void ProgressWheel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const double radius = qMin(width(), height()) / 2.0;
    for (int i = 0; i < 8; ++i) {
        QColor colour = palette().color(QPalette::WindowText);
        // For m_step 0, spoke 7 gets 0.15 + 0.85 * 7 / 7 = 1.0 and spoke 0 gets 0.15; each tick
        // moves the brightest spoke round by one.
        colour.setAlphaF(0.15 + 0.85 * ((i + 8 - m_step) % 8) / 7.0);
        painter.setPen(QPen(colour, qMax(1.5, radius / 4), Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.9));
        painter.rotate(45);
    }
}

void ProgressWheel::showEvent(QShowEvent*)
{
    // The timer runs only while the wheel is shown: one step every 100 ms, so eight steps make a
    // full turn in 0.8 s.
    if (!m_timer)
        m_timer = startTimer(100);
}

void ProgressWheel::hideEvent(QHideEvent*)
{
    if (m_timer) {
        killTimer(m_timer);
        m_timer = 0;
    }
}

void ProgressWheel::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_timer) {
        m_step = (m_step + 1) % 8;
        update();
    }
}
