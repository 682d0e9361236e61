/*
 * Reads the logo picture from the Resources folder, keeps it in a function-local static, and turns
 * it into a transparent 128-square image for display. ResourcesFolder prefers a folder set through
 * setResourcesFolder. Setting one also clears the cached logo, so the next Braidlet call reads
 * from the new place.
 */
#include "app/Braidlet.h"

#include "app/App.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

namespace {
constexpr int LogoSquare = 128;

QImage& cachedLogo()
{
    static QImage logo;
    return logo;
}

FolderItem& resourcesOverride()
{
    static FolderItem folder;
    return folder;
}
} // namespace

QImage Braidlet()
{
    QImage& cache = cachedLogo();
    if (cache.isNull()) {
        const FolderItem resources = ResourcesFolder();
        if (!resources)
            return {};
        cache = OpenAsPicture(resources.Child(QStringLiteral("Braidlet.pct")));
    }
    return cache;
}

FolderItem ResourcesFolder()
{
    if (resourcesOverride())
        return resourcesOverride();
    const App* app = App::instance();
    if (!app)
        return {};
    // For an executable at A/B/exe this is A/Resources.
    return app->ExecutableFile().Parent().Parent().Child(QStringLiteral("Resources"));
}

void setResourcesFolder(const FolderItem& folder)
{
    resourcesOverride() = folder;
    cachedLogo() = QImage();
}

QImage OpenAsPicture(const FolderItem& file)
{
    if (!file)
        return {};
    // Read as every file is: a regular file, whole, never waited on.
    std::expected<QByteArray, QString> bytes = file.ReadAll();
    if (!bytes)
        return {};
    // The buffer reads the byte array held in bytes, which lives until the function returns.
    QBuffer buffer(&*bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

QImage maskedLogo(const QImage& logo)
{
    QImage picture(LogoSquare, LogoSquare, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    QImage mask(LogoSquare, LogoSquare, QImage::Format_RGB32);
    mask.fill(Qt::white);
    {
        // The whole logo at its own size: only its left square falls inside the picture.
        QPainter painter(&picture);
        painter.drawImage(0, 0, logo);
    }
    {
        QPainter painter(&mask);
        // The logo's right square is copied 1:1 into the mask. Where the logo is narrower than
        // 256, that part of the mask keeps its white fill.
        painter.drawImage(QRect(0, 0, LogoSquare, LogoSquare), logo,
                          QRect(LogoSquare, 0, LogoSquare, LogoSquare));
    }
    for (int y = 0; y < LogoSquare; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        const QRgb* shown = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
        for (int x = 0; x < LogoSquare; ++x) {
            // Alpha is scaled by the mask's grey: a pixel of alpha 255 under grey 128 gets
            // 255*128/255 = 128, and under black it gets 0.
            const int alpha = qAlpha(row[x]) * qGray(shown[x]) / 255;
            row[x] = qRgba(qRed(row[x]), qGreen(row[x]), qBlue(row[x]), alpha);
        }
    }
    return picture;
}
