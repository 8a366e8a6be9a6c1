/*
 * Keeps page pictures in order of last use within a byte budget: find moves a hit to the front,
 * and insert adds there, then drops entries from the back until the total fits.
 */
#include "PageImageCache.h"

#include <algorithm>

namespace umbraveil::app {

PageImage PageImageCache::find(const Key& key)
{
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
    if (it == entries_.end()) return {};
    entries_.splice(entries_.begin(), entries_, it);
    return it->picture;
}

void PageImageCache::insert(const Key& key, const PageImage& picture)
{
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
    if (it != entries_.end()) {
        bytes_ -= it->picture.image.sizeInBytes();
        entries_.erase(it);
    }
    const qsizetype size = picture.image.sizeInBytes();
    // An older picture under this key is already gone, so a refused one leaves no entry.
    if (picture.isNull() || size > max_bytes_) return;
    entries_.push_front({key, picture});
    bytes_ += size;
    while (bytes_ > max_bytes_) {
        bytes_ -= entries_.back().picture.image.sizeInBytes();
        entries_.pop_back();
    }
}

} // namespace umbraveil::app
