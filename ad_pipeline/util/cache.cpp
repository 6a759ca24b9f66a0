/*
 * Stores byte payloads as files named by the SHA-256 of their key, and checks each file's own hash
 * before handing its payload back. JobCache::keep wraps a payload with entry_file and take unwraps
 * it with read_entry_file, so those two must agree on the layout byte for byte. A file's
 * modification time records its last use: take renews it and trim_cache deletes by it. What
 * changes during a job is two atomic flags, one making the destructor trim and one stopping
 * further writes.
 */
#include "util/cache.h"

#include "util/disk_space.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace ad_pipeline {
namespace {

// Changes whenever an entry's file is written differently; entries of another version are not
// taken, and are made again.
const QByteArray ENTRY_HEADER = QByteArrayLiteral("Lumerio cache entry 1\n");
constexpr qsizetype HASH_BYTES = 32;
// Two hex digits a byte: 64 characters.
constexpr qsizetype NAME_CHARS = 2 * HASH_BYTES;

QByteArray sha256(QByteArrayView data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

// Lower case only, as toHex writes the names in entry_path; trim_cache counts and deletes by this
// test.
bool is_entry_name(const QString& name) {
    return name.size() == NAME_CHARS && std::all_of(name.begin(), name.end(), [](QChar c) {
               return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                      (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
           });
}

// A failure is ignored: the entry keeps its older time and is merely trimmed sooner.
void mark_used(const QString& path) {
    std::error_code ignored;
    std::filesystem::last_write_time(std::filesystem::path(path.toStdU16String()),
                                     std::filesystem::file_time_type::clock::now(), ignored);
}

}  // namespace

QString shelf_folder(const QString& folder, Shelf shelf) {
    switch (shelf) {
        case Shelf::Speech:
            return QDir(folder).filePath(QStringLiteral("speech"));
        case Shelf::Pictures:
            break;
    }
    return QDir(folder).filePath(QStringLiteral("pictures"));
}

QByteArray entry_file(const QByteArray& payload) {
    QByteArray file = ENTRY_HEADER + payload;
    // Appended last, since the hash covers header and payload: 22 + 100 bytes hashed, then 32
    // more, make a file of 154.
    file += sha256(file);
    return file;
}

std::optional<QByteArray> read_entry_file(const QByteArray& file) {
    // The size test keeps the slices below in range. A file of exactly 54 bytes is an entry with
    // an empty payload, which is not the same as nothing.
    if (file.size() < ENTRY_HEADER.size() + HASH_BYTES || !file.startsWith(ENTRY_HEADER))
        return std::nullopt;
    const qsizetype hashed = file.size() - HASH_BYTES;
    if (sha256(QByteArrayView(file).first(hashed)) != QByteArrayView(file).sliced(hashed))
        return std::nullopt;
    return file.sliced(ENTRY_HEADER.size(), hashed - ENTRY_HEADER.size());
}

JobCache::JobCache(CacheSettings settings, std::function<void(const QString&)> say)
    : m_settings(std::move(settings)), m_say(std::move(say)) {}

JobCache::~JobCache() {
    if (m_kept) trim_cache(m_settings.folder, m_settings.max_bytes);
}

QString JobCache::entry_path(Shelf shelf, QByteArrayView key) const {
    return QDir(shelf_folder(m_settings.folder, shelf))
        .filePath(QString::fromLatin1(sha256(key).toHex()));
}

std::optional<QByteArray> JobCache::take(Shelf shelf, QByteArrayView key) {
    if (!used()) return std::nullopt;
    const QString path = entry_path(shelf, key);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    // Closed before the removal below, because Windows does not delete an open file.
    file.close();
    std::optional<QByteArray> payload = read_entry_file(bytes);
    if (!payload) {
        QFile::remove(path);
        return std::nullopt;
    }
    mark_used(path);
    return payload;
}

void JobCache::keep(Shelf shelf, QByteArrayView key, const QByteArray& payload) {
    if (!used() || m_unwritable) return;
    const QString path = entry_path(shelf, key);
    const QByteArray bytes = entry_file(payload);
    QString reason;
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        reason = write_failure(path, QStringLiteral("папката не може да се създаде"));
    } else {
        QSaveFile file(path);
        // A short write never reaches commit, so an entry already in place stays as it was.
        if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()) {
            m_kept = true;
            return;
        }
        reason = write_failure(path, file.errorString(), bytes.size());
        // Another job that kept the same entry at the same moment may hold it open, where the
        // system lets no file be replaced while it is read: its entry is as good.
        if (QFile::exists(path)) return;
    }
    // exchange returns the earlier value, so when several threads fail together one of them warns.
    if (!m_unwritable.exchange(true))
        m_say(QStringLiteral("Внимание: в кеша «%1» не може да се записва (%2): нищо от тази "
                             "реклама не се запазва за следващата.")
                  .arg(QDir::toNativeSeparators(m_settings.folder), reason));
}

void trim_cache(const QString& folder, qint64 max_bytes) {
    std::vector<QFileInfo> entries;
    qint64 total = 0;
    for (const Shelf shelf : {Shelf::Speech, Shelf::Pictures}) {
        for (const QFileInfo& info :
             QDir(shelf_folder(folder, shelf)).entryInfoList(QDir::Files | QDir::Hidden)) {
            if (!is_entry_name(info.fileName())) continue;
            entries.push_back(info);
            total += info.size();
        }
    }
    if (total <= max_bytes) return;
    std::sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.lastModified() < b.lastModified();
    });
    for (const QFileInfo& entry : entries) {
        if (total <= max_bytes) break;
        // A file that cannot be removed still counts, so the next oldest goes instead. With a
        // limit of 500 and three entries of 200, removing one leaves 400 and the loop stops.
        if (QFile::remove(entry.absoluteFilePath())) total -= entry.size();
    }
}

}  // namespace ad_pipeline
