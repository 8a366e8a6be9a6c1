/*
 * Stores the user's optional categories and box reasons in QSettings, under names derived from
 * each category's key rather than its number. The readers take settings they do not change; the
 * writers replace the stored value and sync at once.
 */
#include "CategoryChoices.h"

#include <QStringList>
#include <algorithm>

namespace umbraveil::app {
namespace {

// Kept by category key, the same name plans and reports use.
const QString kKey = QStringLiteral("criteria/optional_categories");

QString text_of(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace

std::unique_ptr<QSettings> user_settings()
{
    return std::make_unique<QSettings>(QStringLiteral("Umbraveil"), QStringLiteral("Umbraveil"));
}

std::vector<Category> remembered_optional_categories(const QSettings& settings)
{
    // A setting never written reads as an empty list, so nothing is ticked on a first start.
    const QStringList keys = settings.value(kKey).toStringList();
    std::vector<Category> ticked;
    for (Category c : OPTIONAL_CATEGORIES)
        if (keys.contains(text_of(category_key(c)))) ticked.push_back(c);
    return ticked;
}

void remember_optional_categories(QSettings& settings, const std::vector<Category>& ticked)
{
    QStringList keys;
    // Walking the table instead of `ticked` fixes the stored order, drops duplicates and leaves
    // out a category that is not optional.
    for (Category c : OPTIONAL_CATEGORIES)
        if (std::find(ticked.begin(), ticked.end(), c) != ticked.end()) keys << text_of(category_key(c));
    settings.setValue(kKey, keys);
    settings.sync();
}

QString remembered_reason(const QSettings& settings, Category category)
{
    return settings.value(QStringLiteral("criteria/reasons/") + text_of(category_key(category))).toString();
}

void remember_reason(QSettings& settings, Category category, const QString& reason)
{
    const QString key = QStringLiteral("criteria/reasons/") + text_of(category_key(category));
    // A reason of spaces alone counts as none and removes the entry; any other is stored as typed,
    // outer spaces included.
    if (reason.trimmed().isEmpty())
        settings.remove(key);
    else
        settings.setValue(key, reason);
    settings.sync();
}

} // namespace umbraveil::app
