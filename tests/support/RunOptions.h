// The options most tests run with, named once: the four categories a run looks for unless a user
// turns them off (what the window and the command line start with), or only the categories a test
// names, each with the test's custom words.
#pragma once

#include <string>
#include <vector>

#include "umbraveil/Category.h"
#include "umbraveil/RedactionEngine.h"

namespace fixtures {

// SSN, Phone, Email and Credit Cards, and `custom_words`.
umbraveil::RedactionOptions built_in_categories(std::vector<std::string> custom_words = {},
                                                bool case_sensitive = false);

// Only `categories` (none at all when empty), and `custom_words`.
umbraveil::RedactionOptions only_categories(std::vector<umbraveil::Category> categories,
                                            std::vector<std::string> custom_words = {});

} // namespace fixtures
