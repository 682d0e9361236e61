#pragma once

#include "platform/FolderItem.h"

#include <QImage>

// The application's logo: a picture 256 x 128, the image in its left square and the image's mask in
// its right square. Mask rule: the mask's grey level is how much of the image shows there (white
// shows, black hides, grey shows in part).

// The logo from "Braidlet.pct" in the Resources folder, or a null image when it cannot be read.
// A logo once read is kept for the rest of the run; a failed read is not kept, so the next call
// tries again.
QImage Braidlet();

// The application bundle's Resources folder: the child "Resources" of the executable's parent's
// parent. Tests point it elsewhere, which also forgets the logo read so far; a nil folder restores
// the bundle's own.
FolderItem ResourcesFolder();
void setResourcesFolder(const FolderItem& folder);

// A picture file read by its content, whatever its name; a null image when it cannot be read.
QImage OpenAsPicture(const FolderItem& file);

// The logo's left square of 128 x 128 through the mask from its right square: where the mask
// hides a pixel, the pixel is transparent. Where the logo has no right square, the image shows.
QImage maskedLogo(const QImage& logo);
