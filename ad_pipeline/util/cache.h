// What jobs keep for the jobs after them: spoken lines and pictures, each under a key made from
// everything that decides it, in the user's cache folder, so that a second render makes only what
// changed.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

namespace ad_pipeline {

/// The most the cache holds before the entries used longest ago go: 500 MB.
inline constexpr qint64 CACHE_MAX_BYTES = 500LL * 1024 * 1024;

/// Where a job's cache is and how much it may hold.
struct CacheSettings {
    QString folder;  // empty: the job neither takes nor keeps anything
    qint64 max_bytes = CACHE_MAX_BYTES;
};

/// The kinds of entries, each in a folder of its own inside the cache.
enum class Shelf { Speech, Pictures };

/// The folder of `shelf` inside the cache `folder`: "speech", "pictures".
QString shelf_folder(const QString& folder, Shelf shelf);

/// An entry's file: a header naming the format and its version, the payload, and a SHA-256 of both,
/// so that a file cut short or overwritten is never taken for an entry.
QByteArray entry_file(const QByteArray& payload);
/// The payload of an entry's file; nothing when the file is not a whole entry of this version.
std::optional<QByteArray> read_entry_file(const QByteArray& file);

/// The cache as one job uses it, from any of its threads. An entry's name is a SHA-256 of the key
/// it was kept under, so a key may be as long as what it is made of.
class JobCache {
public:
    /// `say` writes one progress line of the job: the one warning when the cache cannot be written.
    JobCache(CacheSettings settings, std::function<void(const QString&)> say);
    /// Trims the cache to its size when the job kept anything (trim_cache).
    ~JobCache();
    JobCache(const JobCache&) = delete;
    JobCache& operator=(const JobCache&) = delete;

    /// False without a cache folder: nothing is taken or kept.
    bool used() const { return !m_settings.folder.isEmpty(); }

    /// The payload kept under `key` on `shelf`, marked as used now; nothing when none is kept. An
    /// entry that is not whole is removed, so that it is made and kept again.
    std::optional<QByteArray> take(Shelf shelf, QByteArrayView key);

    /// Keeps `payload` under `key` on `shelf`, written whole beside its place and then renamed into
    /// it, so that a job reading it, or another writing it at the same time, never sees half an
    /// entry. When the cache cannot be written, says so once and keeps nothing more for this job.
    void keep(Shelf shelf, QByteArrayView key, const QByteArray& payload);

private:
    QString entry_path(Shelf shelf, QByteArrayView key) const;

    CacheSettings m_settings;
    std::function<void(const QString&)> m_say;
    std::atomic<bool> m_kept = false;
    std::atomic<bool> m_unwritable = false;
};

/// Removes entries of the cache in `folder`, the one used longest ago first, until it holds at most
/// `max_bytes`. Other files are left alone.
void trim_cache(const QString& folder, qint64 max_bytes);

}  // namespace ad_pipeline
