/*
 * Appends a run's settings to the caller's string, keeping what it already holds, with categories
 * written by key.
 */
#include "records/RunSettingsJson.h"

#include "umbraveil/JsonText.h"

namespace umbraveil {

void append_run_settings_json(std::string& out, const RunSettings& settings)
{
    out += "{\"categories\": [";
    for (std::size_t i = 0; i < settings.categories.size(); ++i) {
        // The comma goes before all but the first, so no categories gives [].
        if (i) out += ", ";
        append_json_string(out, category_key(settings.categories[i]));
    }
    out += "], \"custom_words\": ";
    append_json_number(out, settings.custom_words);
    out += ", \"case_sensitive\": ";
    out += settings.case_sensitive ? "true" : "false";
    out += '}';
}

} // namespace umbraveil
