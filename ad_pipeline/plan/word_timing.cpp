#include "plan/word_timing.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace ad_pipeline {
namespace {

// How far apart, in words skipped on both sides together, a match may be found again after words
// that were read otherwise.
constexpr int RESYNC_REACH = 8;
// Reported times may run a little past the measured clip: the measurement rounds.
constexpr double CLIP_SLACK = 0.1;

// The letters and digits of `text`, case-folded: what a word is matched by and weighs.
QString word_key(QStringView text) {
    QString key;
    // A surrogate without its pair comes out as the replacement character, which is neither.
    for (const char32_t code : text.toUcs4())
        if (QChar::isLetterOrNumber(code)) key += QChar::fromUcs4(code);
    return key.toCaseFolded();
}

double weight(const QString& key) { return static_cast<double>(key.toUcs4().size()); }

// Spreads the starts of words [first, last) over [from, to] by the weight of the words before each.
void spread(QList<double>& starts, const QStringList& keys, qsizetype first, qsizetype last,
            double from, double to) {
    double total = 0.0;
    for (qsizetype i = first; i < last; ++i) total += weight(keys[i]);
    double before = 0.0;
    for (qsizetype i = first; i < last; ++i) {
        starts[i] = total > 0.0 ? from + (to - from) * before / total : from;
        before += weight(keys[i]);
    }
}

bool usable(const QList<WordTiming>& reported, double clip_length) {
    double previous = 0.0;
    for (const WordTiming& word : reported) {
        if (!std::isfinite(word.start) || !std::isfinite(word.duration) || word.start < previous ||
            word.duration < 0.0 || word.start > clip_length + CLIP_SLACK)
            return false;
        previous = word.start;
    }
    return true;
}

// The starts of the words with `keys` from the reported words, or nothing when fewer than half of
// them match.
std::optional<QList<double>> matched_starts(const QStringList& keys,
                                            const QList<WordTiming>& all_reported,
                                            double clip_length) {
    if (!usable(all_reported, clip_length)) return std::nullopt;
    QList<WordTiming> reported;
    QStringList heard;  // the reported words' keys
    for (const WordTiming& word : all_reported) {
        const QString key = word_key(word.text);
        if (key.isEmpty()) continue;
        reported << word;
        heard << key;
    }
    const qsizetype n = keys.size();
    const qsizetype m = heard.size();
    QList<std::optional<double>> found(n);
    // Words read otherwise, and where they were spoken.
    struct Gap {
        qsizetype first, last;
        double from, to;
    };
    QList<Gap> gaps;
    const double reported_end = m > 0 ? reported.last().start + reported.last().duration : 0.0;
    qsizetype matched = 0;
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < n && j < m) {
        if (keys[i] == heard[j]) {
            found[i++] = reported[j++].start;
            ++matched;
            continue;
        }
        // Several reported words make one of ours, as a web address read in parts.
        QString joined;
        qsizetype k = j;
        while (k < m && joined.size() < keys[i].size() && keys[i].startsWith(joined + heard[k]))
            joined += heard[k++];
        if (k > j + 1 && joined == keys[i]) {
            found[i++] = reported[j].start;
            j = k;
            ++matched;
            continue;
        }
        // One reported word holds several of ours, as a telephone number read as one: each starts
        // within it as far in as its letters and digits.
        joined.clear();
        k = i;
        while (k < n && joined.size() < heard[j].size() && heard[j].startsWith(joined + keys[k])) {
            found[k] = reported[j].start +
                       reported[j].duration * weight(joined) / std::max(weight(heard[j]), 1.0);
            joined += keys[k++];
        }
        if (k > i + 1 && joined == heard[j]) {
            matched += k - i;
            i = k;
            ++j;
            continue;
        }
        for (qsizetype q = i; q < k; ++q) found[q].reset();
        // Words read otherwise: go on from the nearest words that match again.
        std::optional<std::pair<qsizetype, qsizetype>> next;
        for (qsizetype reach = 1; reach <= RESYNC_REACH && !next; ++reach) {
            for (qsizetype a = 0; a <= reach && !next; ++a) {
                const qsizetype b = reach - a;
                if (i + a < n && j + b < m && keys[i + a] == heard[j + b]) next = {a, b};
            }
        }
        if (!next) break;
        const auto [a, b] = *next;
        // Ours that the engine read as its skipped words were spoken where those were. Ours that
        // it did not read at all it read with the word before them (eSpeak NG reads "за вашия"
        // as one word): they share that word's time.
        if (a > 0 && b > 0) {
            gaps.append({i, i + a, reported[j].start, reported[j + b].start});
        } else if (a > 0) {
            const qsizetype before = std::max<qsizetype>(i - 1, 0);
            gaps.append({before, i + a, found[before].value_or(0.0), reported[j].start});
        }
        i += a;
        j += b;
    }
    // Ours after the last match: read otherwise as the rest of the engine's words, or, past its
    // last word, read with the word before them.
    if (i < n && j < m) {
        gaps.append({i, n, reported[j].start, reported_end});
    } else if (i < n && i > 0) {
        gaps.append({i - 1, n, found[i - 1].value_or(0.0), reported_end});
    }
    if (matched == 0 || 2 * matched < n) return std::nullopt;
    QList<double> starts(n);
    for (qsizetype q = 0; q < n; ++q) starts[q] = found[q].value_or(0.0);
    for (const Gap& gap : gaps)
        spread(starts, keys, gap.first, gap.last, gap.from, std::max(gap.to, gap.from));
    // Every word lights after the one before it.
    for (qsizetype q = 1; q < n; ++q) starts[q] = std::max(starts[q], starts[q - 1]);
    return starts;
}

}  // namespace

QList<CaptionWord> caption_words(const QString& text) {
    // Where each word's part of the text begins: at the word itself, but the first at the start.
    QList<qsizetype> cuts;
    for (qsizetype at = 0; at < text.size();) {
        if (text[at].isSpace()) {
            ++at;
            continue;
        }
        qsizetype end = at;
        while (end < text.size() && !text[end].isSpace()) ++end;
        if (!word_key(QStringView(text).mid(at, end - at)).isEmpty())
            cuts << (cuts.isEmpty() ? 0 : at);
        at = end;
    }
    QList<CaptionWord> words;
    for (qsizetype i = 0; i < cuts.size(); ++i) {
        const qsizetype end = i + 1 < cuts.size() ? cuts[i + 1] : text.size();
        words.append({text.mid(cuts[i], end - cuts[i]), 0.0});
    }
    return words;
}

QList<CaptionWord> time_caption_words(QList<CaptionWord> words, const QList<WordTiming>& reported,
                                      double clip_length) {
    QStringList keys;
    for (const CaptionWord& word : words) keys << word_key(word.text);
    const double length = std::isfinite(clip_length) ? std::max(clip_length, 0.0) : 0.0;
    std::optional<QList<double>> starts = matched_starts(keys, reported, length);
    if (!starts) {
        starts.emplace(words.size());
        spread(*starts, keys, 0, words.size(), 0.0, length);
    }
    for (qsizetype i = 0; i < words.size(); ++i) words[i].start = (*starts)[i];
    return words;
}

}  // namespace ad_pipeline
