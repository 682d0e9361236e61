/*
 * Every 5 ms the active modal window is checked, and each window is answered once. A message box
 * has its text recorded and is accepted; the description sheet is filled from the public fields,
 * and then its confirm or cancel button is clicked. Any other modal window is refused.
 */
#include "common/BundleAnswerer.h"

#include "catalogue/BundleDesc.h"
#include "common/TestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace TestSupport {

BundleAnswerer::BundleAnswerer()
{
    connect(&m_timer, &QTimer::timeout, this, &BundleAnswerer::look);
    m_timer.start(5);
}

void BundleAnswerer::look()
{
    QWidget* modal = QApplication::activeModalWidget();
    // m_answered keeps a window that is still closing from being answered twice; being a QPointer,
    // it turns null when that window is deleted.
    if (!modal || !modal->isVisible() || modal == m_answered)
        return;
    m_answered = modal;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        messages.append(box->text());
        // The answer is posted with a zero-time shot so that look returns before the box's own
        // loop ends.
        QTimer::singleShot(0, box, [box] { box->accept(); });
    } else if (auto* sheet = qobject_cast<BundleDesc*>(modal)) {
        ++sheets;
        if (onSheet)
            onSheet(sheet);
        if (menuFolder)
            sheet->folder->setText(*menuFolder);
        sheet->EditField1->setPlainText(description);
        QPushButton* button = cancelSheet ? sheet->PushButton2 : sheet->PushButton1;
        QTimer::singleShot(0, button, [button] { QTest::mouseClick(button, Qt::LeftButton); });
    } else {
        refuseModal(modal, QStringLiteral("a message box or the description sheet was expected"));
    }
}

} // namespace TestSupport
