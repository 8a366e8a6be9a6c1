// Pictures of pages already drawn for the review preview, kept in memory only, so that going back
// to a page shows it at once. Bounded in bytes; the least recently used picture goes first.
#pragma once

#include <QImage>
#include <list>

#include "umbraveil/PageRect.h"

namespace umbraveil::app {

// A drawn page and the page area it shows, in points.
struct PageImage {
    QImage image;
    umbraveil::PageRect area;
    bool isNull() const { return image.isNull(); }
};

class PageImageCache {
public:
    struct Key {
        int file = 0;
        int page = 0;
        int width = 0; // pixels: the same page drawn at another zoom is another picture
        bool operator==(const Key&) const = default;
    };

    explicit PageImageCache(qsizetype max_bytes) : max_bytes_(max_bytes) {}

    // The picture for `key`, now the most recently used; null when there is none.
    PageImage find(const Key& key);
    // Keeps `picture`, dropping the least recently used pictures until the total fits. A picture
    // larger than the whole budget is not kept.
    void insert(const Key& key, const PageImage& picture);
    qsizetype bytes() const { return bytes_; }
    int count() const { return static_cast<int>(entries_.size()); }

private:
    struct Entry {
        Key key;
        PageImage picture;
    };
    std::list<Entry> entries_; // most recently used first
    qsizetype max_bytes_;
    qsizetype bytes_ = 0;
};

} // namespace umbraveil::app
