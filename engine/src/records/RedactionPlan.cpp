/*
 * Reads an area's reason without requiring one for every area, and reduces a plan to its ticked
 * matches.
 */
#include "umbraveil/RedactionPlan.h"

#include <algorithm>

namespace umbraveil {

const std::string& area_reason(const PagePlan& page, std::size_t i)
{
    // Static, so the returned reference stays valid after the call.
    static const std::string none;
    return i < page.area_reasons.size() ? page.area_reasons[i] : none;
}

RedactionPlan ticked_only(RedactionPlan plan)
{
    for (FilePlan& file : plan.files)
        for (PagePlan& page : file.pages)
            std::erase_if(page.matches, [](const Match& m) { return !m.ticked; });
    return plan;
}

} // namespace umbraveil
