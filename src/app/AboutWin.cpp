#include "app/AboutWin.h"

#include "platform/Framework.h"

QPointer<AboutWin> AboutWin::s_instance;

AboutWin* AboutWin::instance()
{
    return implicitInstance(s_instance);
}

void AboutWin::build()
{
    setWindowTitle(QStringLiteral("Parvelle"));
    resize(400, 200);
}
