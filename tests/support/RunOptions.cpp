/*
 * Builds redaction options for tests: the built-in variant passes the whole built-in category list
 * through the category-only one, then sets case sensitivity.
 */
#include "RunOptions.h"

#include <utility>

namespace fixtures {

umbraveil::RedactionOptions built_in_categories(std::vector<std::string> custom_words, bool case_sensitive)
{
    umbraveil::RedactionOptions options = only_categories(
        {umbraveil::BUILT_IN_CATEGORIES.begin(), umbraveil::BUILT_IN_CATEGORIES.end()}, std::move(custom_words));
    options.case_sensitive = case_sensitive;
    return options;
}

umbraveil::RedactionOptions only_categories(std::vector<umbraveil::Category> categories,
                                            std::vector<std::string> custom_words)
{
    // Fields not assigned below keep the defaults of RedactionOptions, case_sensitive among them.
    umbraveil::RedactionOptions options;
    options.categories = std::move(categories);
    options.custom_words = std::move(custom_words);
    return options;
}

} // namespace fixtures
