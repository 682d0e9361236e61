#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

namespace TestSupport {

// Answers every modal window of a Bundle action for as long as it lives: message boxes are read
// and confirmed, the description sheet is filled in and confirmed (or cancelled); any other window
// fails the test and is closed. Acts from the event loop, so a window opened by an answer is
// answered in its turn.
class BundleAnswerer final : public QObject {
public:
    QString description = QStringLiteral("Inserts a record.");
    std::optional<QString> menuFolder;   // as typed; the sheet's default when nothing
    bool cancelSheet = false;
    std::function<void(QWidget*)> onSheet;   // sees the sheet before it is answered
    QStringList messages;
    int sheets = 0;

    BundleAnswerer();
    void stop() { m_timer.stop(); }

private:
    void look();

    QTimer m_timer;
    QPointer<QWidget> m_answered;
};

} // namespace TestSupport
