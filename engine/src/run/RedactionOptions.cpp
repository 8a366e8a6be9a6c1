/*
 * Turns a user's choices into the options of a run, those options into its settings, and the
 * settings into statistics that begin with the optional categories shown.
 */
#include <algorithm>

#include "text/Utf8.h"
#include "umbraveil/RedactionEngine.h"

namespace umbraveil {

RedactionOptions RedactionOptions::from_enabled_types(const EnabledTypes& enabled_types,
                                                      std::vector<std::string> custom_words, bool case_sensitive)
{
    RedactionOptions options;
    // Default options may already list categories; without this they would stay on whatever the
    // map says.
    options.categories.clear();
    for (Category c : ALL_CATEGORIES) {
        if (!is_searched(c)) continue;
        const auto enabled = enabled_types.find(std::string(category_key(c)));
        // A type missing from the map counts as off, like one set to false.
        if (enabled != enabled_types.end() && enabled->second) options.categories.push_back(c);
    }
    options.custom_words = std::move(custom_words);
    options.case_sensitive = case_sensitive;
    return options;
}

RunSettings RedactionOptions::settings() const
{
    RunSettings settings;
    // Walking ALL_CATEGORIES gives its order, whatever order `categories` has.
    for (Category c : ALL_CATEGORIES)
        if (is_searched(c) && std::find(categories.begin(), categories.end(), c) != categories.end())
            settings.categories.push_back(c);
    // Blank entries do not count: {"Anna", " ", ""} gives 1.
    settings.custom_words = static_cast<int>(std::count_if(
        custom_words.begin(), custom_words.end(), [](const std::string& w) { return !utf8::trim(w).empty(); }));
    settings.case_sensitive = case_sensitive;
    return settings;
}

RedactionStats new_stats(const RunSettings& settings)
{
    RedactionStats stats;
    for (Category c : settings.categories)
        if (is_optional(c)) stats.show(category_key(c));
    return stats;
}

} // namespace umbraveil
