/*
 * Builds the extension installation document as XML text: fixed extension, product and type
 * attributes, the package settings from the globals, and one file entry per existing regular file.
 * Every text taken from the settings or the file names passes through xmlSafe. The CDATA texts
 * also lose any copy of the XML declaration, so the output stays well-formed whatever the settings
 * hold. No declaration is written at the start.
 */
#include "package/MxiDocument.h"

#include "app/FolderItemExtensions.h"
#include "app/OrluGlobals.h"

#include <QXmlStreamWriter>

using namespace OrluGlobals;

namespace MxiDocument {

namespace {

const QString kDeclaration = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");

bool allowedInXml(char32_t c)
{
    // The XML 1.0 Char ranges: tab, line feed, carriage return, and spans that leave out the other
    // controls, the surrogate block, U+FFFE and U+FFFF.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

// Leaves out what no XML text can hold (control characters, lone surrogates), so the document
// always parses.
QString xmlSafe(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // Working on code points lets a surrogate pair be tested and kept as one character, not as two
    // lone halves.
    const QList<uint> codes = text.toUcs4();
    for (const uint c : codes)
        if (allowedInXml(char32_t(c)))
            out.append(QChar::fromUcs4(char32_t(c)));
    return out;
}

// The declaration is never part of the document's text, not even inside a description: it goes
// from the texts before they are written, so that no CDATA section is cut open by its removal.
QString withoutDeclaration(QString text)
{
    // Loops because one removal can join the text around it into a new declaration, for example
    // one declaration split in two by another closes up once the inner one goes.
    while (text.contains(kDeclaration))
        text.remove(kDeclaration);
    return text;
}

QString cdataText(const QString& text)
{
    // Filtering comes first, so a declaration broken up only by characters xmlSafe drops is joined
    // again and then removed.
    return withoutDeclaration(xmlSafe(text));
}

} // namespace

QString text(const QList<FolderItem>& files)
{
    QString out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);

    xml.writeStartElement(QStringLiteral("macromedia-extension"));
    xml.writeAttribute(QStringLiteral("name"), xmlSafe(gRenameAs));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    xml.writeAttribute(QStringLiteral("type"), QStringLiteral("serverbehavior"));
    xml.writeAttribute(QStringLiteral("requires-restart"), QStringLiteral("true"));

    xml.writeStartElement(QStringLiteral("Author"));
    xml.writeAttribute(QStringLiteral("name"), xmlSafe(gAuthorName));
    xml.writeEndElement();

    xml.writeStartElement(QStringLiteral("Products"));
    xml.writeStartElement(QStringLiteral("product"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("Dreamweaver"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("6"));
    xml.writeAttribute(QStringLiteral("required"), QStringLiteral("true"));
    xml.writeEndElement();
    xml.writeEndElement();

    xml.writeStartElement(QStringLiteral("description"));
    // The trailing space means the CDATA section is never empty, even for an empty description.
    xml.writeCDATA(cdataText(gDescription + QLatin1Char(' ')));
    xml.writeEndElement();

    QString menuFolder = gFolder;
    // For a gFolder of "A/B/" and a gRenameAs of "Go", the menu text becomes "Server
    // Behaviors->A->B->Go".
    menuFolder.replace(QLatin1Char('/'), QStringLiteral("->"));
    xml.writeStartElement(QStringLiteral("ui-access"));
    xml.writeCDATA(cdataText(QStringLiteral("Server Behaviors->") + menuFolder + gRenameAs));
    xml.writeEndElement();

    xml.writeStartElement(QStringLiteral("license-agreement"));
    xml.writeCDATA(cdataText(gLicense));
    xml.writeEndElement();

    xml.writeStartElement(QStringLiteral("files"));
    for (const FolderItem& file : files) {
        // Entries that no longer exist or are folders are skipped silently, so the list may name
        // fewer files than were passed.
        if (!file.Exists() || file.Directory())
            continue;
        xml.writeStartElement(QStringLiteral("file"));
        xml.writeAttribute(QStringLiteral("source"), xmlSafe(file.Name()));
        xml.writeAttribute(QStringLiteral("destination"), xmlSafe(FolderItemExtensions::toMMConfig(file)));
        xml.writeAttribute(QStringLiteral("win-extension"), xmlSafe(FolderItemExtensions::extension(file)));
        xml.writeEndElement();
    }
    xml.writeEndElement();

    xml.writeEndElement();
    return out;
}

} // namespace MxiDocument
