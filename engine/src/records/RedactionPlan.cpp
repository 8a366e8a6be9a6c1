#include "umbraveil/RedactionPlan.h"

#include <algorithm>

namespace umbraveil {

RedactionPlan ticked_only(RedactionPlan plan)
{
    for (FilePlan& file : plan.files)
        for (PagePlan& page : file.pages)
            std::erase_if(page.matches, [](const Match& m) { return !m.ticked; });
    return plan;
}

} // namespace umbraveil
