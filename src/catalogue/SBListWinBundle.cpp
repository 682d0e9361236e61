#include "catalogue/SBListWin.h"

#include "app/PushButtonCentering.h"

void SBListWin::BundleBtn_Action()
{
    BundleBtn->setEnabled(false);
}
