#include "updates/UpdatesWindow.h"

#include "platform/Framework.h"

QPointer<UpdatesWindow> UpdatesWindow::s_instance;

UpdatesWindow* UpdatesWindow::instance()
{
    return implicitInstance(s_instance);
}

void UpdatesWindow::build()
{
    setWindowTitle(QStringLiteral("Check For Updates"));
    resize(302, 111);
}
