#include "umbraveil/PageRenderer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "mupdf/MuPdf.h"
#include "mupdf/UndrawablePictures.h"
#include "run/PictureInput.h"

namespace umbraveil {

struct RenderControl::Cookie {
    fz_cookie cookie{};
};

RenderControl::RenderControl() : cookie_(std::make_unique<Cookie>()) {}
RenderControl::~RenderControl() = default;

// MuPDF reads `abort` as a plain int while it draws; the writes and reads made here are atomic,
// which is what its documentation asks of a controlling thread.
void RenderControl::cancel()
{
    std::atomic_ref<int>(cookie_->cookie.abort).store(1);
}

bool RenderControl::cancelled() const
{
    return std::atomic_ref<int>(cookie_->cookie.abort).load() != 0;
}

void RenderControl::reset()
{
    std::atomic_ref<int>(cookie_->cookie.abort).store(0);
    cookie_->cookie.progress = 0;
    cookie_->cookie.errors = 0;
    cookie_->cookie.incomplete = 0;
}

struct PageRenderer::Impl {
    mupdf::Context context;
    mupdf::Document document;
    int pages = 0;

    // A picture is shown as the run reads it, so that boxes drawn on it land where they are applied.
    explicit Impl(const std::string& path) : document(open_input_document(context, path))
    {
        fz_context* ctx = context;
        fz_document* doc = document.get();
        if (mupdf::call(ctx, [&] { return fz_needs_password(ctx, doc); }))
            throw PdfError(FZ_ERROR_GENERIC, "the file is protected by a password");
        pages = document.page_count();
    }

    void check_index(int index) const
    {
        if (index < 0 || index >= pages)
            throw PdfError(FZ_ERROR_GENERIC, "page " + std::to_string(index + 1) + " does not exist; the file has " +
                                                 std::to_string(pages) + " page(s)");
    }
};

PageRenderer::PageRenderer(const std::string& path) : impl_(std::make_unique<Impl>(path)) {}
PageRenderer::~PageRenderer() = default;

int PageRenderer::page_count() const
{
    return impl_->pages;
}

namespace {

PageRect rect_of(const fz_rect& r)
{
    return {r.x0, r.y0, r.x1, r.y1};
}

} // namespace

PageRect PageRenderer::page_rect(int index) const
{
    impl_->check_index(index);
    mupdf::Page page(impl_->document, index);
    return rect_of(page.bounds());
}

PagePicture PageRenderer::render(int index, float scale, RenderControl* control) const
{
    impl_->check_index(index);
    if (!(scale > 0) || !std::isfinite(scale)) throw PdfError(FZ_ERROR_GENERIC, "the scale must be positive");
    mupdf::Page page(impl_->document, index);
    const fz_rect bounds = page.bounds();
    const double area = double(bounds.x1 - bounds.x0) * double(bounds.y1 - bounds.y0);
    if (!(area > 0)) throw PdfError(FZ_ERROR_GENERIC, "page " + std::to_string(index + 1) + " has no area to show");
    if (area * scale * scale > PageRenderer::kMaxPixels)
        scale = static_cast<float>(std::sqrt(PageRenderer::kMaxPixels / area));

    fz_context* ctx = page.ctx();
    fz_page* p = page.get();
    const fz_matrix ctm = fz_scale(scale, scale);
    const fz_irect pixels = fz_round_rect(fz_transform_rect(bounds, ctm));
    mupdf::PixmapPtr pixmap(
        ctx, mupdf::call(ctx, [&] { return fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), pixels, nullptr, 0); }));
    fz_pixmap* pix = pixmap.get();
    mupdf::call(ctx, [&] { fz_clear_pixmap_with_value(ctx, pix, 255); });
    mupdf::DevicePtr device(ctx, mupdf::call(ctx, [&] { return fz_new_draw_device(ctx, fz_identity, pix); }));
    fz_device* dev = device.get();
    fz_cookie* cookie = control ? &control->cookie_->cookie : nullptr;
    try {
        mupdf::call(ctx, [&] {
            // A picture that cannot be loaded is left out, as viewers leave it out, rather than
            // the whole page.
            mupdf::stand_in_for_undrawable_pictures(ctx, pdf_page_from_fz_page(ctx, p));
            fz_run_page(ctx, p, dev, ctm, cookie);
            fz_close_device(ctx, dev);
        });
    } catch (const PdfError& e) {
        if (e.code() == FZ_ERROR_ABORT || (control && control->cancelled())) throw RenderCancelled();
        throw;
    }
    if (control && control->cancelled()) throw RenderCancelled();

    PagePicture picture;
    picture.width = pixels.x1 - pixels.x0;
    picture.height = pixels.y1 - pixels.y0;
    picture.scale = scale;
    // The picture starts at the rounded pixel edge, which lies at most a fraction of a pixel
    // outside the page; its box says exactly which page area pixel (0, 0) shows.
    picture.area = {static_cast<float>(pixels.x0) / scale, static_cast<float>(pixels.y0) / scale,
                    static_cast<float>(pixels.x1) / scale, static_cast<float>(pixels.y1) / scale};
    const std::size_t row = static_cast<std::size_t>(picture.width) * 3;
    picture.rgb.resize(row * static_cast<std::size_t>(picture.height));
    const unsigned char* samples = fz_pixmap_samples(ctx, pix);
    const int stride = fz_pixmap_stride(ctx, pix);
    for (int y = 0; y < picture.height; ++y)
        std::memcpy(picture.rgb.data() + row * static_cast<std::size_t>(y),
                    samples + static_cast<std::ptrdiff_t>(stride) * y, row);
    return picture;
}

} // namespace umbraveil
