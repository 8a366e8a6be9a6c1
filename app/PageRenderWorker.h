// Draws pages for the review preview on a thread of its own, so that a large or slow page never
// holds up the window. Only the newest request counts: one that has not started is replaced, and
// one being drawn is cancelled, so paging quickly through a document draws only where the user
// stops. The finished picture is posted back to the window's thread; the worker never touches a
// widget.
#pragma once

#include <QImage>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "umbraveil/PageRect.h"

class QObject;

namespace umbraveil::app {

struct PageRenderRequest {
    quint64 serial = 0; // set by the caller; the result carries it back
    int file = 0;       // the caller's own number for the file
    std::string path;   // UTF-8
    int page = 0;       // counted from 0
    float scale = 1;    // pixels per point
    bool ahead = false; // drawn before it is asked for, to be kept for later
};

struct PageRenderResult {
    PageRenderRequest request;
    QImage image;             // null on failure
    umbraveil::PageRect area; // the page area the image shows, in points
    QString error;            // why the page could not be drawn
};

struct PageRenderWorkerState;

class PageRenderWorker {
public:
    // `deliver` runs on `receiver`'s thread with each finished picture, as long as both live.
    PageRenderWorker(QObject* receiver, std::function<void(PageRenderResult)> deliver);
    // Stops the thread without waiting for it: a page being drawn is cancelled, nothing more is
    // delivered, and the thread ends on its own.
    ~PageRenderWorker();
    PageRenderWorker(const PageRenderWorker&) = delete;
    PageRenderWorker& operator=(const PageRenderWorker&) = delete;

    // A request drawn ahead never displaces or cancels one the user is waiting for.
    void request(PageRenderRequest request);

private:
    std::shared_ptr<PageRenderWorkerState> state_;
};

} // namespace umbraveil::app
