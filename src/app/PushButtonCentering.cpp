/*
 * Moves the button so it sits in the middle of a given width, keeping its vertical position.
 */
#include "app/PushButtonCentering.h"

void PushButtonCentering::Recenter(int width)
{
    const int left = int(double(width - this->width()) / 2.0);
    move(left, y());
}
