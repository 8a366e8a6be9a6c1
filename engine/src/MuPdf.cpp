#include "MuPdf.h"

#include <cstdlib>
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

namespace {

// Each block carries its size in front of it, so that freeing knows how much to give back. The
// header keeps the block aligned as malloc's would be.
constexpr std::size_t kHeader = alignof(std::max_align_t) > sizeof(std::size_t) ? alignof(std::max_align_t)
                                                                                 : sizeof(std::size_t);

// Reserves `size` more bytes of the budget; false when that would go over the limit.
bool reserve(Context::Budget* budget, std::size_t size)
{
    std::size_t used = budget->in_use.load(std::memory_order_relaxed);
    do {
        if (size > budget->limit || used > budget->limit - size) return false;
    } while (!budget->in_use.compare_exchange_weak(used, used + size, std::memory_order_relaxed));
    std::size_t now = used + size;
    std::size_t peak = budget->peak.load(std::memory_order_relaxed);
    while (now > peak && !budget->peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return true;
}

void give_back(Context::Budget* budget, std::size_t size) { budget->in_use.fetch_sub(size, std::memory_order_relaxed); }

std::size_t size_of_block(void* ptr)
{
    std::size_t size;
    std::memcpy(&size, static_cast<char*>(ptr) - kHeader, sizeof size);
    return size;
}

// MuPDF reacts to a null return by emptying its cache and trying again, and then throws its
// out-of-memory error, which the guarded call turns into an exception like any other failure.
void* budget_malloc(void* user, std::size_t size)
{
    auto* budget = static_cast<Context::Budget*>(user);
    if (size > SIZE_MAX - kHeader || !reserve(budget, size)) return nullptr;
    void* raw = std::malloc(kHeader + size);
    if (!raw) {
        give_back(budget, size);
        return nullptr;
    }
    std::memcpy(raw, &size, sizeof size);
    return static_cast<char*>(raw) + kHeader;
}

void budget_free(void* user, void* ptr)
{
    if (!ptr) return;
    give_back(static_cast<Context::Budget*>(user), size_of_block(ptr));
    std::free(static_cast<char*>(ptr) - kHeader);
}

void* budget_realloc(void* user, void* ptr, std::size_t size)
{
    if (!ptr) return budget_malloc(user, size);
    if (size == 0) {
        budget_free(user, ptr);
        return nullptr;
    }
    auto* budget = static_cast<Context::Budget*>(user);
    const std::size_t old = size_of_block(ptr);
    if (size > SIZE_MAX - kHeader) return nullptr;
    if (size > old && !reserve(budget, size - old)) return nullptr;
    void* raw = std::realloc(static_cast<char*>(ptr) - kHeader, kHeader + size);
    if (!raw) {
        if (size > old) give_back(budget, size - old);
        return nullptr; // the old block is still valid and still counted
    }
    if (size < old) give_back(budget, old - size);
    std::memcpy(raw, &size, sizeof size);
    return static_cast<char*>(raw) + kHeader;
}

fz_context* new_budgeted_context(Context::Budget* budget)
{
    fz_alloc_context alloc{budget, budget_malloc, budget_realloc, budget_free};
    // MuPDF copies the allocator into the context.
    return fz_new_context(&alloc, nullptr, FZ_STORE_DEFAULT);
}

} // namespace

Context::Context(std::size_t memory_limit) : budget_{memory_limit}, ctx_(new_budgeted_context(&budget_))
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
