/*
 * Turns the text typed for an advert into a checked JobText and then into a Job ready to render.
 * Text goes through read_input first, which splits and cleans it, then check_input, which reports
 * the first problem as a title and a message, and last prepare_job, which reserves a key and
 * derives the video's path from it. check_input relies on that cleaning, as its tests for missing
 * text only look for empty strings. Voices and caption styles are looked up in fixed tables, where
 * a label is what people see and an id or name is what the program uses.
 */
#include "common/job_input.h"

#include "util/caption_glyphs.h"
#include "util/settings.h"

#include <QDir>

#include <string_view>

namespace lumerio {

// Built on the first call and shared from then on, so the returned reference stays valid until the
// program ends. The command line takes the first row as its default.
const QList<CaptionChoice>& CAPTION_STYLES() {
    static const QList<CaptionChoice> styles{
        {QStringLiteral("цял ред"), QStringLiteral("line"), ad_pipeline::CaptionStyle::Line},
        {QStringLiteral("дума по дума"), QStringLiteral("words"), ad_pipeline::CaptionStyle::Words},
    };
    return styles;
}

QStringList split_bullets(const QString& text) {
    // Every kind of line break counts, so text pasted from other systems splits the same way. A
    // plain scan, because a regular expression matches nothing in text holding a broken UTF-16
    // pair.
    static constexpr std::u16string_view LINE_BREAKS = u"\n\r\v\f\x1c\x1d\x1e\u0085\u2028\u2029";
    QStringList bullets;
    qsizetype line_start = 0;
    // The loop goes one step past the last character, so the end of the text closes a line just as
    // a break does; otherwise a last line without a break would be lost.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && LINE_BREAKS.find(text.at(i).unicode()) == std::u16string_view::npos)
            continue;
        const QString line = text.mid(line_start, i - line_start).trimmed();
        // Blank lines are dropped, which also makes "\r\n" work although it counts as two breaks:
        // "A\r\n B" gives "A", an empty line and "B", and two bullets remain.
        if (!line.isEmpty()) bullets << line;
        line_start = i + 1;
    }
    return bullets;
}

QString quoted_paths(const QStringList& paths) {
    QStringList quoted;
    for (const QString& path : paths)
        quoted << QStringLiteral("„%1“").arg(QDir::toNativeSeparators(path));
    return quoted.join(QStringLiteral(", "));
}

// Line breaks are kept and other control characters are removed without leaving a space. Invisible
// format characters such as a zero-width joiner belong to another Unicode category and stay.
QString without_controls(const QString& text) {
    // A NUL would end the text early for the offline voice and the caption renderer alike, and no
    // other control character shows or speaks as anything; a tab is a space.
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\t'))
            kept += QLatin1Char(' ');
        else if (c.category() != QChar::Other_Control || c == QLatin1Char('\n') ||
                 c == QLatin1Char('\r'))
            kept += c;
    }
    return kept;
}

JobText read_input(const QString& hook, const QString& bullets_text, const QString& cta,
                   const QString& link) {
    // Splitting comes before cleaning, because without_controls removes some of the characters
    // that split_bullets treats as line breaks; the other way round, two bullets parted by a form
    // feed would run together.
    QStringList bullets = split_bullets(bullets_text);
    for (QString& bullet : bullets) bullet = without_controls(bullet).trimmed();
    // A line holding nothing but control characters passes split_bullets and becomes empty in the
    // cleaning. A null QString compares equal to an empty one, so this removes such lines.
    bullets.removeAll(QString());
    return {.hook = without_controls(hook).trimmed(),
            .bullets = bullets,
            .cta = without_controls(cta).trimmed(),
            .link = without_controls(link).trimmed()};
}

namespace {

// Counts Unicode code points rather than UTF-16 units, so an emoji stored as a surrogate pair
// counts as 1 and not 2 against the limits.
qsizetype characters(const QString& text) { return text.toUcs4().size(); }

// The message for a text of `length` characters beyond `limit`: `field` names it as the sentence's
// subject, `item` is its number in the form.
InputError too_long(const QString& field, qsizetype length, int limit, int item) {
    return {QStringLiteral("Твърде дълъг текст"),
            QStringLiteral("%1 %2 знака, а може да е най-много %3 (точка %4).")
                .arg(field)
                .arg(length)
                .arg(limit)
                .arg(item)};
}

// The message for the first character of `text` no caption font can draw, `item` being its number
// in the form; nothing when every one can be drawn.
std::optional<InputError> undrawable_in(const QString& text, int item) {
    const std::optional<char32_t> c = ad_pipeline::first_undrawable(text);
    if (!c) return std::nullopt;
    return InputError{
        QStringLiteral("Знак, който не може да се покаже"),
        QStringLiteral("Знакът „%1“ (U+%2) не може да се покаже в надписите. Махни го от текста "
                       "(точка %3).")
            .arg(QString::fromUcs4(&*c, 1))
            .arg(QString::number(*c, 16).toUpper().rightJustified(4, QLatin1Char('0')))
            .arg(item)};
}

// The first undrawable character in the order hook, benefits, call to action, link.
std::optional<InputError> undrawable_in(const JobText& text) {
    // The numbers 1 to 4 are the form's points named in the message. Once an error is found the
    // later texts are skipped, so the first one in this order is kept.
    std::optional<InputError> error = undrawable_in(text.hook, 1);
    for (const QString& bullet : text.bullets)
        if (!error) error = undrawable_in(bullet, 2);
    if (!error) error = undrawable_in(text.cta, 3);
    if (!error) error = undrawable_in(text.link, 4);
    return error;
}

}  // namespace

// The checks run in a fixed order and the first that fails is returned, so one call reports one
// problem. Lengths equal to a limit pass.
std::optional<InputError> check_input(const JobText& text, qsizetype image_count) {
    using ad_pipeline::MAX_ADVERT_CHARS;
    using ad_pipeline::MAX_CAPTION_CHARS;
    const QString missing_text = QStringLiteral("Липсва текст");
    if (text.hook.isEmpty())
        return InputError{missing_text, QStringLiteral("Впиши куката (точка 1).")};
    if (characters(text.hook) > MAX_CAPTION_CHARS)
        return too_long(QStringLiteral("Куката е дълга"), characters(text.hook), MAX_CAPTION_CHARS,
                        1);
    if (text.bullets.isEmpty())
        return InputError{missing_text, QStringLiteral("Впиши поне едно предимство (точка 2).")};
    for (qsizetype i = 0; i < text.bullets.size(); ++i)
        if (characters(text.bullets[i]) > MAX_CAPTION_CHARS)
            return too_long(QStringLiteral("Предимство %1 е дълго").arg(i + 1),
                            characters(text.bullets[i]), MAX_CAPTION_CHARS, 2);
    if (text.cta.isEmpty())
        return InputError{missing_text, QStringLiteral("Впиши призив за действие (точка 3).")};
    if (characters(text.cta) > MAX_CAPTION_CHARS)
        return too_long(QStringLiteral("Призивът за действие е дълъг"), characters(text.cta),
                        MAX_CAPTION_CHARS, 3);
    // The link may be empty, so it has no test for missing text, just one for its length.
    if (characters(text.link) > MAX_CAPTION_CHARS)
        return too_long(QStringLiteral("Линкът или телефонът е дълъг"), characters(text.link),
                        MAX_CAPTION_CHARS, 4);
    if (std::optional<InputError> undrawable = undrawable_in(text)) return undrawable;
    // The link is left out of the sum, as it is shown and not spoken. Each text may fit its own
    // limit and the sum still exceed MAX_ADVERT_CHARS, so this test is needed besides those above.
    qsizetype spoken = characters(text.hook) + characters(text.cta);
    for (const QString& bullet : text.bullets) spoken += characters(bullet);
    if (spoken > MAX_ADVERT_CHARS)
        return InputError{
            QStringLiteral("Твърде дълъг текст"),
            QStringLiteral("Куката, предимствата и призивът за действие са общо %1 знака, а "
                           "може да са най-много %2: толкова се изговарят за около %3 минути, "
                           "най-дългата реклама, която платформите приемат.")
                .arg(spoken)
                .arg(MAX_ADVERT_CHARS)
                .arg(ad_pipeline::MAX_ADVERT_SECONDS / 60.0)};
    if (image_count == 0)
        return InputError{QStringLiteral("Липсват снимки"),
                          QStringLiteral("Добави поне една снимка (точка 5).")};
    if (image_count > ad_pipeline::MAX_PHOTOS)
        return InputError{
            QStringLiteral("Твърде много снимки"),
            QStringLiteral("Избрани са %1 снимки, а може да са най-много %2 (точка 5).")
                .arg(image_count)
                .arg(ad_pipeline::MAX_PHOTOS)};
    return std::nullopt;
}

// The key is exact to the second, so two calls within one second give the same text; prepare_job
// therefore passes it to reserve_work_key and uses the key that returns.
QString make_work_key(const QDateTime& now) {
    return QStringLiteral("video_") + now.toLocalTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
}

QString output_path(const QString& work_key) {
    return QDir(ad_pipeline::WORK_ROOT()).filePath(work_key + QStringLiteral(".mp4"));
}

// An unknown label falls back to the default voice without any sign of it, so passing an id where
// a label is expected would silently change the voice.
QString voice_id(const QString& label) {
    for (const Voice& voice : VOICES()) {
        if (voice.label == label) return voice.id;
    }
    return QString::fromLatin1(ad_pipeline::DEFAULT_VOICE);
}

// An unknown id is returned unchanged. Giving that result back to voice_id finds no such label and
// yields the default voice, so the two undo each other just for voices in the table.
QString voice_label(const QString& id) {
    for (const Voice& voice : VOICES()) {
        if (voice.id == id) return voice.label;
    }
    return id;
}

// `voice_label` is a label from the voice table, not an id. The text and images are taken as they
// are, so check_input has to be passed before this is called.
Job prepare_job(const JobText& text, const QStringList& images, const QString& voice_label,
                bool music, const QDateTime& now, const ad_pipeline::RenderOptions& options) {
    Job job{.advert = {.hook = text.hook,
                       .bullets = text.bullets,
                       .cta = text.cta,
                       .link = text.link,
                       .images = images,
                       .voice = voice_id(voice_label),
                       .music = music},
            .out_path = {},
            .options = options};
    // Replaces whatever key the caller's options held. The path is built from the reserved key and
    // not from the one asked for, so the job's key and its video's name agree.
    job.options.work_key = ad_pipeline::reserve_work_key(make_work_key(now));
    job.out_path = output_path(job.options.work_key);
    return job;
}

}  // namespace lumerio
