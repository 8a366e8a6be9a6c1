/*
 * Runs a single drawing thread fed through a one-place slot. The constructor starts draw_pages,
 * request() fills or replaces the slot and wakes it, and each result is posted back through the
 * link to the receiver. Worker and thread share the state by shared pointer, so the thread can
 * finish after the worker is destroyed.
 */
#include "PageRenderWorker.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include "BatchRun.h"
#include "umbraveil/PageRenderer.h"

namespace umbraveil::app {

// The mutex guards pending, drawing and stop. The deliver function is set before the thread starts
// and not changed afterwards, so it needs no lock.
struct PageRenderWorkerState {
    explicit PageRenderWorkerState(QObject* receiver) : link(receiver) {}

    std::mutex mutex;
    std::condition_variable wake;
    std::optional<PageRenderRequest> pending;
    std::optional<PageRenderRequest> drawing;
    bool stop = false;
    umbraveil::RenderControl control;
    RunLink link;
    std::function<void(PageRenderResult)> deliver;
};

namespace {

QImage to_image(const umbraveil::PagePicture& picture)
{
    QImage image(picture.width, picture.height, QImage::Format_RGB888);
    const std::size_t row = static_cast<std::size_t>(picture.width) * 3;
    // Copied row by row because QImage pads each line to a multiple of four bytes: at a width of 5
    // pixels the source row has 15 bytes, the image's 16.
    for (int y = 0; y < picture.height; ++y)
        std::memcpy(image.scanLine(y), picture.rgb.data() + row * static_cast<std::size_t>(y), row);
    return image;
}

bool same_picture(const PageRenderRequest& a, const PageRenderRequest& b)
{
    return a.path == b.path && a.page == b.page && a.scale == b.scale;
}

void draw_pages(const std::shared_ptr<PageRenderWorkerState>& state)
{
    // The open document stays with the thread while requests are for the same file.
    std::unique_ptr<umbraveil::PageRenderer> renderer;
    std::string open_path;
    for (;;) {
        PageRenderRequest request;
        {
            std::unique_lock lock(state->mutex);
            // Cleared on every round, also after a cancelled or failed page, so that request()
            // does not take a finished drawing for one still awaited.
            state->drawing.reset();
            state->wake.wait(lock, [&] { return state->stop || state->pending; });
            if (state->stop) return;
            request = std::move(*state->pending);
            state->pending.reset();
            state->drawing = request;
            // Under the lock, so a cancellation is always meant for this request.
            state->control.reset();
        }
        PageRenderResult result;
        result.request = request;
        try {
            if (!renderer || open_path != request.path) {
                // Closes the old document before opening the next. If opening throws, the renderer
                // stays null and the next request tries again, even for the same path.
                renderer.reset();
                open_path = request.path;
                renderer = std::make_unique<umbraveil::PageRenderer>(request.path);
            }
            const umbraveil::PagePicture picture = renderer->render(request.page, request.scale, &state->control);
            result.image = to_image(picture);
            result.area = picture.area;
        } catch (const umbraveil::RenderCancelled&) {
            continue;
        } catch (const std::exception& e) {
            if (!renderer) open_path.clear();
            result.error = QString::fromStdString(e.what());
        }
        state->link.post([state, result = std::move(result)]() mutable { state->deliver(std::move(result)); });
    }
}

} // namespace

PageRenderWorker::PageRenderWorker(QObject* receiver, std::function<void(PageRenderResult)> deliver)
    : state_(std::make_shared<PageRenderWorkerState>(receiver))
{
    state_->deliver = std::move(deliver);
    start_worker([state = state_] { draw_pages(state); });
}

// The link is severed first so that no result reaches a receiver that may be going away. Stop is
// set under the lock, so the thread cannot miss the wake between testing its condition and going
// to sleep.
PageRenderWorker::~PageRenderWorker()
{
    state_->link.sever();
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
    state_->control.cancel();
    state_->wake.notify_all();
}

void PageRenderWorker::request(PageRenderRequest request)
{
    std::lock_guard lock(state_->mutex);
    const auto awaited = [](const std::optional<PageRenderRequest>& r) { return r && !r->ahead; };
    if (request.ahead && (awaited(state_->pending) || awaited(state_->drawing))) return;
    // A request for the picture already being drawn lets that drawing finish, then is drawn in its
    // turn and answered with its own serial.
    if (state_->drawing && !same_picture(*state_->drawing, request)) state_->control.cancel();
    state_->pending = std::move(request);
    state_->wake.notify_all();
}

} // namespace umbraveil::app
