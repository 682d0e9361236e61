#include "app/Startup.h"

#include "app/App.h"
#include "app/FileTypes.h"
#include "app/MenuBar1.h"
#include "catalogue/SBListWin.h"
#include "platform/FileIO.h"
#include "platform/FolderItem.h"

#include <QAction>
#include <exception>

void InitFileTypes()
{
    FileTypes::Initialize();
}

void NewAppInstance()
{
    // The application object exists already (Qt needs it before any widget); here it gets its
    // menu bar and raises its Open event, ahead of the main window's.
    MenuBar1::instance();
    App::instance()->Event_Open();
}

void ApplicationAddMenuHandlers()
{
    QAction* about = MenuBar1::instance()->item(QStringLiteral("HelpAboutParvelle"));
    QObject::connect(about, &QAction::triggered, App::instance(), &App::HelpAboutParvelle_Action, Qt::UniqueConnection);
}

void MakeDefaultView()
{
    SBListWin::instance();
}

// A package's work folder that an ended run left in the temporary folder goes at the next start,
// not only at the next package.
void SweepTemporaryFolder()
{
    const FolderItem temporary = SpecialFolder::Temporary();
    if (temporary.Directory())
        FileIO::sweepStale(temporary.path());
}

void Startup()
{
    SweepTemporaryFolder();
    InitFileTypes();
    NewAppInstance();
    ApplicationAddMenuHandlers();
    MakeDefaultView();
}

int Main(int argc, char** argv)
{
    App app(argc, argv);
    try {
        Startup();
    } catch (const std::exception& error) {
        App::UnhandledException(QString::fromLocal8Bit(error.what()));
    }
    return app.exec();
}
