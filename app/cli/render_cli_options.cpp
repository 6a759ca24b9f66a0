/*
 * Builds the table of command line options and turns what a parser read from it into values for
 * rendering. Three readers share the parsed result and look options up by the spelling used in the
 * table: job_choices takes the settings common to all jobs, advert_input copies one advert's
 * fields, and advert_option_set tells whether such a field was given. They run after the parser
 * has been given the table and has parsed the arguments. Advert fields pass through as raw text,
 * while --max-encodes and --captions are checked here.
 */
#include "cli/render_cli_options.h"

#include "cli/render_cli_job.h"
#include "common/job_input.h"
#include "core/caption_look.h"
#include "core/format.h"
#include "core/named_rows.h"
#include "speech/speech_engines.h"

#include <QDir>
#include <QStringList>

namespace lumerio {
namespace {

// Row order carries meaning: the first name is the style taken when none is given, and a name's
// position is used as the row number in CAPTION_STYLES(). The help text of --captions states the
// default in words, so moving the rows means changing that text too.
QStringList caption_names() { return ad_pipeline::names_of(CAPTION_STYLES()); }

// The caption style named `name` (the first when it is blank), or the message why there is none.
std::variant<ad_pipeline::CaptionStyle, QString> caption_style(const QString& name) {
    // An option that was not given reads as an empty string, so leaving out --captions and passing
    // only spaces both end in the first row, "line". Otherwise the trimmed name is used, so "
    // words " finds "words".
    const QString chosen = name.trimmed().isEmpty() ? caption_names().first() : name.trimmed();
    // The search is exact and minds case: "words" gives 1, while "Words" gives -1 and ends in the
    // message below.
    const qsizetype index = caption_names().indexOf(chosen);
    if (index < 0)
        return QStringLiteral("Непознат вид надписи: %1. Избери един от: %2.")
            .arg(chosen, caption_names().join(QStringLiteral(", ")));
    // `index` was found in the list of names, so this access relies on that list having the rows'
    // order and length.
    return CAPTION_STYLES().at(index).style;
}

}  // namespace

// An entry with a third string takes a value, which that string names in the help; an entry
// without one is a flag to be asked for with isSet. No entry sets a default value, so value()
// gives an empty string for an option left out, and the readers below count on that. A renamed
// option has to be renamed in them too, because QCommandLineParser answers an unknown name with a
// warning and an empty result.
QList<QCommandLineOption> render_cli_options() {
    // Names, limits and folders are filled in from the tables and constants at each call, so a
    // format added to the engine's list shows up in the help by itself. "help" and "version" are
    // plain flags here: the parser does not act on them by itself, as it would had they been added
    // with addHelpOption and addVersionOption.
    return {
        {QStringLiteral("hook"), QStringLiteral("Куката: първото изречение, грабва вниманието."),
         QStringLiteral("ТЕКСТ")},
        {QStringLiteral("benefit"), QStringLiteral("Едно предимство; може да се повтаря."),
         QStringLiteral("ТЕКСТ")},
        {QStringLiteral("cta"), QStringLiteral("Призив за действие (какво да направи зрителят)."),
         QStringLiteral("ТЕКСТ")},
        {QStringLiteral("link"),
         QStringLiteral("Линк или телефон, показва се на екрана (по избор)."),
         QStringLiteral("ТЕКСТ")},
        {QStringLiteral("photo"), QStringLiteral("Снимка на продукта; може да се повтаря."),
         QStringLiteral("ПЪТ")},
        {QStringLiteral("voice"),
         QStringLiteral("Глас: %1 (по подразбиране %2; %3 е офлайн гласът, без интернет).")
             .arg(voice_ids().join(QStringLiteral(", ")), QLatin1String(ad_pipeline::DEFAULT_VOICE),
                  QLatin1String(ad_pipeline::OFFLINE_VOICE)),
         QStringLiteral("ГЛАС")},
        {QStringLiteral("music"), QStringLiteral("Добави синтезирана фонова музика.")},
        {QStringLiteral("music-file"),
         QStringLiteral("Собствена музика под гласа (MP3, WAV, OGG, FLAC, M4A): отрязва се или се "
                        "повтаря до дължината на рекламата и се отдръпва с 12 dB, докато гласът "
                        "говори."),
         QStringLiteral("ПЪТ")},
        {QStringLiteral("loudness"),
         QStringLiteral("Изравни силата на звука до LUFS (от %1 до %2; социалните мрежи пускат "
                        "видеата при -14) с връх до -1.5 dBTP; off — без изравняване. По "
                        "подразбиране: off за формат %3, -14 за останалите.")
             .arg(ad_pipeline::MIN_LOUDNESS)
             .arg(ad_pipeline::MAX_LOUDNESS)
             .arg(ad_pipeline::standard_format().name),
         QStringLiteral("LUFS")},
        {QStringLiteral("pace"),
         QStringLiteral("Темпо на гласа в проценти, от %1 (по-бавно) до +%2 (по-бързо); по "
                        "подразбиране 0.")
             .arg(ad_pipeline::MIN_PACE)
             .arg(ad_pipeline::MAX_PACE),
         QStringLiteral("ПРОЦЕНТ")},
        {QStringLiteral("format"),
         QStringLiteral("Формат на видеото: %1 (по подразбиране %2; виж „Формати“ по-долу).")
             .arg(ad_pipeline::format_names().join(QStringLiteral(", ")),
                  ad_pipeline::default_format().name),
         QStringLiteral("ИМЕ")},
        {QStringLiteral("look"),
         QStringLiteral("Вид на надписите: %1 (по подразбиране %2; виж „Вид на надписите“ "
                        "по-долу).")
             .arg(ad_pipeline::look_names().join(QStringLiteral(", ")),
                  ad_pipeline::default_look().name),
         QStringLiteral("ИМЕ")},
        {QStringLiteral("logo"),
         QStringLiteral("Лого на магазина (PNG, WebP, JPEG или SVG) в ъгъл на видеото, над "
                        "снимките и под надписите, през цялата реклама."),
         QStringLiteral("ПЪТ")},
        {QStringLiteral("logo-corner"),
         QStringLiteral("В кой ъгъл е логото: %1 (по подразбиране %2), винаги в безопасната за "
                        "текст зона.")
             .arg(ad_pipeline::logo_corner_names().join(QStringLiteral(", ")),
                  ad_pipeline::logo_corner_names().first()),
         QStringLiteral("ЪГЪЛ")},
        {QStringLiteral("end-card"),
         QStringLiteral("Финален кадър след последната реплика, за толкова секунди (от %1 до %2): "
                        "размазаната последна снимка, логото в средата, призивът за действие и "
                        "линкът с едър шрифт, под тях музиката.")
             .arg(ad_pipeline::MIN_END_CARD_SECONDS)
             .arg(ad_pipeline::MAX_END_CARD_SECONDS),
         QStringLiteral("СЕКУНДИ")},
        {QStringLiteral("captions"),
         QStringLiteral("Надписи: line — всеки ред се показва цял (по подразбиране), words — и "
                        "всяка дума светва в жълто, когато бъде изговорена."),
         caption_names().join(QLatin1Char('|'))},
        {QStringLiteral("out"),
         QStringLiteral("Къде да се запише видеото (по подразбиране %1).")
             .arg(QDir::toNativeSeparators(
                 QDir(ad_pipeline::WORK_ROOT()).filePath(QStringLiteral("video_<дата_час>.mp4")))),
         QStringLiteral("ПЪТ")},
        {QStringLiteral("publish"),
         QStringLiteral("Копирай видеото и в %1.")
             .arg(QDir::toNativeSeparators(ad_pipeline::PUBLISH_READY_DIR()))},
        {QStringLiteral("no-offline-fallback"),
         QStringLiteral("Без офлайн глас: ако гласовата услуга е недостъпна, видеото не се прави "
                        "(иначе го озвучава офлайн гласът).")},
        {QStringLiteral("single-pass"),
         QStringLiteral("Бърз запис в един проход: видеото се прави направо от снимките и всеки "
                        "кадър се кодира веднъж (около два пъти по-бързо).")},
        {QStringLiteral("max-encodes"),
         QStringLiteral(
             "Най-много толкова кодирания с FFmpeg наведнъж (по подразбиране %1, колкото "
             "ядра има компютърът; 1 прави стъпките една след друга).")
             .arg(ad_pipeline::default_max_encodes()),
         QStringLiteral("N")},
        {QStringLiteral("no-cache"),
         QStringLiteral("Без кеша: всички реплики се озвучават и всички снимки се обработват "
                        "наново, и нищо не се запазва (иначе се взема готовото от %1).")
             .arg(QDir::toNativeSeparators(ad_pipeline::CACHE_DIR()))},
        {QStringLiteral("keep-work"),
         QStringLiteral("Запази работните файлове на рекламата (папката _work_<ключ> в %1) и след "
                        "успех; иначе се изтриват, щом видеото е готово. С --batch важи за всеки "
                        "ред.")
             .arg(QDir::toNativeSeparators(ad_pipeline::WORK_ROOT()))},
        {QStringLiteral("batch"),
         QStringLiteral(
             "Прави по една реклама за всеки ред на ФАЙЛ, една след друга. Всеки ред е JSON обект: "
             "{\"hook\": \"…\", \"benefits\": [\"…\", …], \"cta\": \"…\", \"link\": \"…\", "
             "\"photos\": [\"…\", …], \"voice\": \"…\", \"music\": true, \"look\": \"…\", "
             "\"out\": \"…\", \"format\": \"…\"}, а може и с \"music_file\": \"…\", "
             "\"loudness\": -14 (или false), \"pace\": 10, \"logo\": \"…\", "
             "\"logo_corner\": \"top-left\" и \"end_card\": 3 като опциите им; всички освен hook, "
             "benefits, cta и photos не са "
             "задължителни, "
             "относителните пътища са спрямо папката на ФАЙЛ. За всеки ред се казва дали видеото "
             "е готово; изходът е 0 само когато всички са готови."),
         QStringLiteral("ФАЙЛ")},
        {QStringLiteral("help"), QStringLiteral("Показва тази помощ.")},
        {QStringLiteral("version"), QStringLiteral("Показва версията и лиценза.")},
    };
}

// Two kinds of bad value are told in two ways. A bad --max-encodes ends the function with the
// message as its result, while an unknown caption style still gives a JobChoices, with the message
// stored in unknown_captions. A caller therefore has to look at that field as well before it uses
// options.captions.
std::variant<JobChoices, QString> job_choices(const QCommandLineParser& parser,
                                              ad_pipeline::SpeechSettings speech) {
    JobChoices choices;
    ad_pipeline::RenderOptions& options = choices.options;
    options.speech = std::move(speech);
    // The flag is worded as a refusal, so it is turned round: without it offline_fallback is true.
    options.offline_fallback = !parser.isSet(QStringLiteral("no-offline-fallback"));
    options.single_pass = parser.isSet(QStringLiteral("single-pass"));
    // With --no-cache the folder keeps the value RenderOptions gives it, as nothing is assigned
    // here.
    if (!parser.isSet(QStringLiteral("no-cache"))) options.cache.folder = ad_pipeline::CACHE_DIR();
    // Without the option max_encodes is left as RenderOptions sets it. The isSet test is needed
    // because the empty value of an absent option would fail the conversion below and be refused.
    if (parser.isSet(QStringLiteral("max-encodes"))) {
        bool number = false;
        // toInt clears `number` and returns 0 for text such as "abc" or "2.5", and for a value too
        // large for an int.
        options.max_encodes = parser.value(QStringLiteral("max-encodes")).toInt(&number);
        // Zero and negative numbers convert without error, so they need the second test: "0" and
        // "-3" are refused, "1" is the least that passes.
        if (!number || options.max_encodes < 1)
            return QStringLiteral("--max-encodes иска цяло число от 1 нагоре.");
    }
    options.publish_ready = parser.isSet(QStringLiteral("publish"));
    options.keep_work = parser.isSet(QStringLiteral("keep-work"));
    // Read even when --captions is absent, since caption_style turns the empty value into the
    // first style.
    const std::variant<ad_pipeline::CaptionStyle, QString> captions =
        caption_style(parser.value(QStringLiteral("captions")));
    // In the failing case options.captions stays at its default and the message is kept, so the
    // caller decides when to report it.
    if (const auto* style = std::get_if<ad_pipeline::CaptionStyle>(&captions))
        options.captions = *style;
    else
        choices.unknown_captions = std::get<QString>(captions);
    return choices;
}

std::optional<QString> advert_option_set(const QCommandLineParser& parser) {
    for (const char* advert_option :
         {"hook", "benefit", "cta", "link", "photo", "voice", "music", "out", "format", "look",
          "music-file", "loudness", "pace", "logo", "logo-corner", "end-card"})
        if (parser.isSet(QLatin1String(advert_option))) return QLatin1String(advert_option);
    return std::nullopt;
}

// Nothing is checked or converted: loudness, pace and end_card stay text, and an option left out
// gives an empty string or list, so absent and empty look the same to the code that checks the
// advert. values() keeps each repetition in order, while value() keeps the last one: "--benefit A
// --benefit B" gives both, "--hook A --hook B" gives B.
AdvertInput advert_input(const QCommandLineParser& parser) {
    // Designated initialisers must follow the order in which AdvertInput declares its members, so
    // a new field goes in at its declared place.
    return {.hook = parser.value(QStringLiteral("hook")),
            .benefits = parser.values(QStringLiteral("benefit")),
            .cta = parser.value(QStringLiteral("cta")),
            .link = parser.value(QStringLiteral("link")),
            .photos = parser.values(QStringLiteral("photo")),
            .voice = parser.value(QStringLiteral("voice")),
            .music = parser.isSet(QStringLiteral("music")),
            .out = parser.value(QStringLiteral("out")),
            .format = parser.value(QStringLiteral("format")),
            .music_file = parser.value(QStringLiteral("music-file")),
            .loudness = parser.value(QStringLiteral("loudness")),
            .pace = parser.value(QStringLiteral("pace")),
            .look = parser.value(QStringLiteral("look")),
            .logo = parser.value(QStringLiteral("logo")),
            .logo_corner = parser.value(QStringLiteral("logo-corner")),
            .end_card = parser.value(QStringLiteral("end-card"))};
}

}  // namespace lumerio
