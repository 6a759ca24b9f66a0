// Lookups in the tables whose rows carry a `name` (the formats, the caption looks).
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace ad_pipeline {

/// The row of `rows` named `name`, or null when none is.
template <typename Row>
const Row* find_named(const QList<Row>& rows, const QString& name) {
    const auto found = std::find_if(rows.begin(), rows.end(),
                                    [&name](const Row& row) { return row.name == name; });
    return found == rows.end() ? nullptr : &*found;
}

/// The rows' names, in the table's order.
template <typename Row>
QStringList names_of(const QList<Row>& rows) {
    QStringList names;
    for (const Row& row : rows) names << row.name;
    return names;
}

}  // namespace ad_pipeline
