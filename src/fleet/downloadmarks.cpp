#include "fleet/downloadmarks.h"

#include <QCryptographicHash>
#include <QDir>
#include <QSettings>
#include <QStringList>

namespace {

// A folder's path as a key of its own: settings keys take no slashes of their own.
QString keyOf(quint32 serial, const QString& folder) {
    const QByteArray path = QDir::cleanPath(QDir(folder).absolutePath()).toUtf8();
    return QStringLiteral("fleet/new_files/%1/%2")
        .arg(QString::number(serial, 16).rightJustified(8, '0').toUpper(),
             QString::fromLatin1(QCryptographicHash::hash(path, QCryptographicHash::Sha1).toHex().left(16)));
}

// Negative, zero or positive as `a` sorts before, with or after `b`.
int compareNatural(const QString& a, const QString& b) {
    int i = 0;
    int j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            int ei = i;
            int ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            // Leading zeros do not change a number's value.
            QStringRef da = a.midRef(i, ei - i);
            QStringRef db = b.midRef(j, ej - j);
            while (da.size() > 1 && da.startsWith('0'))
                da = da.mid(1);
            while (db.size() > 1 && db.startsWith('0'))
                db = db.mid(1);
            if (da.size() != db.size())
                return da.size() < db.size() ? -1 : 1;
            if (const int c = da.compare(db); c != 0)
                return c;
            i = ei;
            j = ej;
            continue;
        }
        // "/" before any other character, so that a folder's files come before a longer name.
        if (a[i] != b[j]) {
            if (a[i] == '/')
                return -1;
            if (b[j] == '/')
                return 1;
            return a[i] < b[j] ? -1 : 1;
        }
        ++i;
        ++j;
    }
    return (a.size() - i) - (b.size() - j);
}

} // namespace

DownloadMarks::DownloadMarks(std::shared_ptr<QSettings> store) : store_(store ? std::move(store) : std::make_shared<QSettings>()) {}

DownloadMarks::~DownloadMarks() = default;

QString DownloadMarks::newest(quint32 serial, const QString& folder) const { return store_->value(keyOf(serial, folder)).toString(); }

void DownloadMarks::advance(quint32 serial, const QString& folder, const QString& path) {
    if (!isAfter(path, newest(serial, folder)))
        return;
    store_->setValue(keyOf(serial, folder), path);
    store_->sync();
}

void DownloadMarks::forget(quint32 serial, const QString& folder) {
    store_->remove(keyOf(serial, folder));
    store_->sync();
}

bool DownloadMarks::isAfter(const QString& path, const QString& mark) { return mark.isEmpty() || compareNatural(path, mark) > 0; }
