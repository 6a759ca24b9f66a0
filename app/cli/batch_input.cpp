/*
 * Turns one line of JSON into an advert's input, or into a sentence in Bulgarian telling the user
 * why it cannot. The text is parsed, its keys are looked up in a fixed table of fields, each
 * field's value is checked against the kind the table gives, and the advert is filled in last. The
 * first problem met ends the reading, so a line gets one reason at a time. The filling relies on
 * those checks: Qt's conversions turn a value of the wrong type into an empty one without
 * complaint.
 */
#include "cli/batch_input.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <optional>

namespace lumerio {
namespace {

// Level: a number, or false for none.
enum class Kind { Text, Texts, Flag, Number, Level };

// A row of the table that drives both the search for unknown keys and the check of values.
struct Field {
    QString name;
    Kind kind;
    bool required;
};

// Built on the first call and shared afterwards. The order decides which problem is told first: a
// line without "hook" and "cta" hears about "hook". A new field needs a row here, or its key is
// refused as unknown, and a member set at the end of read_batch_line, or its value is dropped.
const QList<Field>& FIELDS() {
    static const QList<Field> fields{
        {QStringLiteral("hook"), Kind::Text, true},
        {QStringLiteral("benefits"), Kind::Texts, true},
        {QStringLiteral("cta"), Kind::Text, true},
        {QStringLiteral("link"), Kind::Text, false},
        {QStringLiteral("photos"), Kind::Texts, true},
        {QStringLiteral("voice"), Kind::Text, false},
        {QStringLiteral("music"), Kind::Flag, false},
        {QStringLiteral("out"), Kind::Text, false},
        {QStringLiteral("format"), Kind::Text, false},
        {QStringLiteral("music_file"), Kind::Text, false},
        {QStringLiteral("loudness"), Kind::Level, false},
        {QStringLiteral("pace"), Kind::Number, false},
        {QStringLiteral("look"), Kind::Text, false},
        {QStringLiteral("logo"), Kind::Text, false},
        {QStringLiteral("logo_corner"), Kind::Text, false},
        {QStringLiteral("end_card"), Kind::Number, false},
    };
    return fields;
}

// An empty list passes, while one item that is not a string, as in ["a", 5], fails the whole list.
bool is_texts(const QJsonValue& value) {
    if (!value.isArray()) return false;
    const QJsonArray array = value.toArray();
    return std::all_of(array.begin(), array.end(),
                       [](const QJsonValue& item) { return item.isString(); });
}

// Why `value` cannot be `field`; nothing when it can.
std::optional<QString> field_problem(const Field& field, const QJsonValue& value) {
    // An optional field set to null is as good as left out.
    if (value.isUndefined() || (value.isNull() && !field.required)) {
        if (!field.required) return std::nullopt;
        // Reached only when the key is absent. A required field set to null goes on to the switch
        // and is refused for its type.
        return QStringLiteral("липсва поле „%1“").arg(field.name);
    }
    // Only the JSON type is judged here: an empty text or a negative number passes.
    switch (field.kind) {
        case Kind::Text:
            if (value.isString()) return std::nullopt;
            return QStringLiteral("полето „%1“ трябва да е текст").arg(field.name);
        case Kind::Texts:
            if (is_texts(value)) return std::nullopt;
            return QStringLiteral("полето „%1“ трябва да е списък от текстове").arg(field.name);
        case Kind::Flag:
            if (value.isBool()) return std::nullopt;
            return QStringLiteral("полето „%1“ трябва да е true или false").arg(field.name);
        case Kind::Number:
            if (value.isDouble()) return std::nullopt;
            return QStringLiteral("полето „%1“ трябва да е число").arg(field.name);
        case Kind::Level:
            // The comparison holds for false alone, so true is refused.
            if (value.isDouble() || value == QJsonValue(false)) return std::nullopt;
            return QStringLiteral("полето „%1“ трябва да е число или false").arg(field.name);
    }
    return std::nullopt;
}

// A number as the command line would give it; false as "off"; nothing as empty.
QString number_text(const QJsonValue& value) {
    // Six significant digits at most, with a point in every locale: -14.0 gives "-14", 12.3456789
    // gives "12.3457".
    if (value.isDouble()) return QString::number(value.toDouble());
    // "off" and empty must stay apart: for the loudness, the first means none and the second the
    // format's default.
    return value == QJsonValue(false) ? QStringLiteral("off") : QString();
}

// An absent or null value gives an empty list.
QStringList texts(const QJsonValue& value) {
    QStringList result;
    for (const QJsonValue& item : value.toArray()) result << item.toString();
    return result;
}

}  // namespace

// The reasons returned carry neither the line's number nor a final full stop; render_batch adds
// both.
std::variant<AdvertInput, QString> read_batch_line(QByteArrayView line) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError) {
        // The parser counts bytes; the user counts characters.
        const QByteArrayView before =
            line.first(std::clamp<qsizetype>(error.offset, 0, line.size()));
        // Counts code points: an error at byte 12, after four Latin and four Cyrillic letters (4 +
        // 8 bytes), is told as character 8.
        return QStringLiteral("не е JSON (грешка около знак %1)")
            .arg(QString::fromUtf8(before).toUcs4().size());
    }
    if (!document.isObject()) return QStringLiteral("не е JSON обект");
    const QJsonObject object = document.object();
    // Unknown keys come before missing fields, so a misspelt "benefit" is named itself instead of
    // being reported as a missing "benefits".
    for (auto it = object.begin(); it != object.end(); ++it) {
        const bool known = std::any_of(FIELDS().begin(), FIELDS().end(), [&it](const Field& field) {
            return field.name == it.key();
        });
        if (!known) return QStringLiteral("непознато поле „%1“").arg(it.key());
    }
    for (const Field& field : FIELDS())
        if (const std::optional<QString> problem = field_problem(field, object.value(field.name)))
            return *problem;
    // Optional fields left out or null become empty texts here, and false for "music". The
    // initializers must keep the order in which AdvertInput declares its members.
    return AdvertInput{.hook = object.value(QStringLiteral("hook")).toString(),
                       .benefits = texts(object.value(QStringLiteral("benefits"))),
                       .cta = object.value(QStringLiteral("cta")).toString(),
                       .link = object.value(QStringLiteral("link")).toString(),
                       .photos = texts(object.value(QStringLiteral("photos"))),
                       .voice = object.value(QStringLiteral("voice")).toString(),
                       .music = object.value(QStringLiteral("music")).toBool(),
                       .out = object.value(QStringLiteral("out")).toString(),
                       .format = object.value(QStringLiteral("format")).toString(),
                       .music_file = object.value(QStringLiteral("music_file")).toString(),
                       .loudness = number_text(object.value(QStringLiteral("loudness"))),
                       .pace = number_text(object.value(QStringLiteral("pace"))),
                       .look = object.value(QStringLiteral("look")).toString(),
                       .logo = object.value(QStringLiteral("logo")).toString(),
                       .logo_corner = object.value(QStringLiteral("logo_corner")).toString(),
                       .end_card = number_text(object.value(QStringLiteral("end_card")))};
}

}  // namespace lumerio
