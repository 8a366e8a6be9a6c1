// Looks for personal data in a written report, in every form a writer could have put it in: as it
// stands, behind JSON escapes, behind HTML character references, and in any letter case. The texts
// looked for should be distinctive (a name, a number), since a common word may stand in the
// report's own sentences.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fixtures {

// The texts of `secrets` that appear in `document`, in the order given.
std::vector<std::string> secrets_in(std::string_view document, const std::vector<std::string>& secrets);

} // namespace fixtures
