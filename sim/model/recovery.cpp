// Recovery files: one line naming the document's own file, then the document's text.
#include "recovery.h"

#include "document.h"
#include "jsontree.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace sim {

namespace {

// Stores a document with unsaved changes in a file of its own and reads such a file back.
// writeRecoveryFile() makes the folder, puts a one-line JSON header ahead of the text from
// documentText() and hands both to writeFileWhole(). readRecoveryFile() undoes this: it parses the
// header, gives the rest to parseDocument(), then checks that the document's own file has the same
// type and still exists. Writer and reader share the two keys, so a change to the first makes
// files already on disk unreadable.
constexpr QStringView OwnFileKey = u"recoveryOf";
constexpr QStringView PositionKey = u"position";

} // namespace

QString recoveryFolder(const QString &driveRoot)
{
    return driveRoot + QStringLiteral("/recovery");
}

QString recoveryFilePath(const QString &folder, const Document &doc)
{
    // Eight bytes of the digest give the 16 hex digits. The same path and title give the same
    // name, so a later write replaces the document's earlier recovery file.
    const QByteArray digest =
        QCryptographicHash::hash(doc.filePath.toUtf8(), QCryptographicHash::Sha256);
    return folder + QLatin1Char('/') + QString::fromLatin1(digest.left(8).toHex()) +
           QLatin1Char('-') + doc.title;
}

QString writeRecoveryFile(const QString &folder, const Document &doc, int position,
                          QString *written)
{
    // The folder holds the user's work: this user's alone.
    if (!QDir().mkpath(folder))
        return QStringLiteral("%1: the recovery folder cannot be created").arg(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    const QString path = recoveryFilePath(folder, doc);
    QByteArray text = QStringLiteral("{\"%1\": %2, \"%3\": %4}\n")
                          .arg(OwnFileKey, jsonQuoted(doc.filePath), PositionKey)
                          .arg(position)
                          .toUtf8();
    text += documentText(doc);
    if (QString error = writeFileWhole(path, text); !error.isEmpty())
        return error;
    *written = path;
    return QString();
}

QString readRecoveryFile(const QString &path, Document &doc, int *position)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return QStringLiteral("%1: not a recovery file (not a regular file)").arg(path);
    // Checked before the read, so that an oversized file is not loaded whole; the 65536 bytes
    // above the document limit leave room for the header line.
    if (info.size() > MaxDocumentBytes + 65536)
        return QStringLiteral("%1: not a recovery file (larger than %2 MiB)")
            .arg(path)
            .arg(MaxDocumentBytes >> 20);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1: cannot be read (%2)").arg(path, file.errorString());
    QByteArray text = file.readAll();

    // The first line: which document the changes belong to.
    const qsizetype end = text.indexOf('\n');
    JsonTree header;
    int own = -1;
    // end is -1 without a newline and 0 for an empty first line. Both leave own at -1, as does a
    // header that is no object; node(0) is asked only after a successful parse.
    if (end > 0 && header.parse(text.left(end)) && header.node(0).type == JsonNode::Object)
        own = header.member(0, OwnFileKey);
    if (own < 0 || header.node(own).type != JsonNode::String || header.node(own).text.isEmpty())
        return QStringLiteral("%1: not a recovery file (its first line does not name the "
                              "document's file)")
            .arg(path);
    const QString ownFile = header.node(own).text;
    const int at = header.member(0, PositionKey);
    *position =
        at >= 0 && header.node(at).type == JsonNode::Number ? int(header.node(at).number) : 0;

    // The document's text, read with the first line blanked so that a fault's line and column
    // are those of the recovery file.
    for (qsizetype i = 0; i < end; ++i)
        text[i] = ' ';
    if (QString error = parseDocument(text, path, doc); !error.isEmpty())
        return error;
    DocType ownType;
    if (!typeOfFileName(ownFile, &ownType) || ownType != doc.type)
        return QStringLiteral("%1: holds %2, which %3 is not")
            .arg(path, withArticle(doc.type), printable(ownFile));
    const QFileInfo ownInfo(ownFile);
    if (!ownInfo.isFile())
        return QStringLiteral("%1: holds the unsaved changes of %2, which no longer exists")
            .arg(path, printable(ownFile));
    doc.filePath = ownInfo.canonicalFilePath();
    doc.title = ownInfo.fileName();
    return QString();
}

} // namespace sim
