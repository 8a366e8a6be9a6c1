// Draws the pages of a PDF as pictures, so that a person can see a page, and what would be
// blacked out on it, before anything is redacted.
//
// Each renderer opens its own copy of the document in its own MuPDF context: renderers on
// different threads share nothing. One renderer is used by one thread at a time; the only thing
// another thread may do is cancel a render through its RenderControl.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "umbraveil/Errors.h"
#include "umbraveil/PageRect.h"

namespace umbraveil {

// One page drawn on white, annotations included.
struct PagePicture {
    int width = 0, height = 0;      // pixels
    std::vector<unsigned char> rgb; // width * height * 3 bytes, rows top to bottom, no padding
    float scale = 1;                // pixels per point actually used
    PageRect area;                  // the page area the picture shows; its top left is pixel (0, 0)
};

// A render stopped through its RenderControl.
class RenderCancelled : public std::runtime_error {
public:
    RenderCancelled() : std::runtime_error("the page render was cancelled") {}
};

// Lets another thread stop a render in progress. MuPDF looks at it between drawing operations, so
// a page that takes long to draw does not hold up the next one the user asked for.
class RenderControl {
public:
    RenderControl();
    ~RenderControl();
    RenderControl(const RenderControl&) = delete;
    RenderControl& operator=(const RenderControl&) = delete;

    void cancel();          // from any thread
    bool cancelled() const; // from any thread
    void reset();           // by the rendering thread, before it starts the next render

private:
    friend class PageRenderer;
    struct Cookie;
    std::unique_ptr<Cookie> cookie_;
};

class PageRenderer {
public:
    // No picture has more pixels than this: a page many metres tall would otherwise ask for
    // gigabytes at a scale that is sensible for an ordinary page.
    static constexpr double kMaxPixels = 40e6;

    // Opens the document; throws PdfError when it cannot be opened or needs a password.
    explicit PageRenderer(const std::string& path);
    ~PageRenderer();
    PageRenderer(const PageRenderer&) = delete;
    PageRenderer& operator=(const PageRenderer&) = delete;

    int page_count() const;
    // The area of page `index` (counted from 0) in page space.
    PageRect page_rect(int index) const;
    // Draws page `index` at `scale` pixels per point, lowered when the picture would exceed
    // kMaxPixels. Throws PdfError, or RenderCancelled when `control` was cancelled meanwhile.
    PagePicture render(int index, float scale, RenderControl* control = nullptr) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace umbraveil
