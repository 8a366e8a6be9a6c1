#include "MuPdf.h"

#include <cstring>

namespace umbraveil::mupdf {

void throw_caught(fz_context* ctx)
{
    // Copy the message out first: MuPDF reuses its buffer for the next error.
    throw PdfError(fz_caught(ctx), fz_caught_message(ctx));
}

bool run_guarded(fz_context* ctx, void (*fn)(void*), void* arg)
{
    fz_try(ctx) { fn(arg); }
    fz_catch(ctx) { return false; }
    return true;
}

Context::Context() : ctx_(fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT))
{
    if (!ctx_) throw PdfError(FZ_ERROR_MEMORY, "cannot create a MuPDF context");
    fz_set_warning_callback(ctx_, nullptr, nullptr);
    fz_set_error_callback(ctx_, nullptr, nullptr);
    fz_context* ctx = ctx_;
    fz_try(ctx) { fz_register_document_handlers(ctx); }
    fz_catch(ctx)
    {
        PdfError error(fz_caught(ctx), fz_caught_message(ctx));
        fz_drop_context(ctx);
        throw error;
    }
}

Context::~Context() { fz_drop_context(ctx_); }

Document::Document(fz_context* ctx, const std::string& path)
{
    const char* p = path.c_str();
    doc_ = DocumentPtr(ctx, call(ctx, [&] { return fz_open_document(ctx, p); }));
}

pdf_document* Document::pdf() const { return pdf_specifics(ctx(), get()); }

int Document::page_count() const
{
    fz_context* c = ctx();
    fz_document* d = get();
    return call(c, [&] { return fz_count_pages(c, d); });
}

Page::Page(Document& document, int index) : document_(&document), index_(index) { reload(); }

void Page::reload()
{
    fz_context* c = document_->ctx();
    fz_document* d = document_->get();
    int i = index_;
    page_.reset();
    page_ = PagePtr(c, call(c, [&] { return fz_load_page(c, d, i); }));
}

fz_rect Page::bounds() const
{
    fz_context* c = ctx();
    fz_page* p = get();
    return call(c, [&] { return fz_bound_page(c, p); });
}

TextPage whole_page_text(Page& page, int flags)
{
    fz_context* ctx = page.ctx();
    fz_page* p = page.get();
    fz_rect bounds = page.bounds();
    TextPagePtr text(ctx, call(ctx, [&] { return fz_new_stext_page(ctx, bounds); }));
    fz_stext_page* t = text.get();
    fz_stext_options options{};
    options.flags = flags;
    DevicePtr device(ctx, call(ctx, [&] { return fz_new_stext_device(ctx, t, &options); }));
    fz_device* dev = device.get();
    // fz_run_page draws the contents, then annotations and widgets, as a viewer shows them.
    call(ctx, [&] {
        fz_run_page(ctx, p, dev, fz_identity, nullptr);
        fz_close_device(ctx, dev);
    });
    return TextPage(std::move(text));
}

} // namespace umbraveil::mupdf
