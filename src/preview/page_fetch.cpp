/*
 * Fetches one resource for a page shown in a web view, within a time and size limit. A success
 * fills the content type and body; other outcomes fill the error and are logged.
 */
#include "preview/page_fetch.h"

#include "core/http_client.h"
#include "core/logger.h"
#include "core/operations.h"
#include "core/public_address.h"

namespace PageFetch {

// Takes url by value, since it is read again after the co_await, when a caller's reference could
// be gone.
QCoro::Task<Resource> fetch(QUrl url)
{
    HttpRequest request;
    request.operation = Operation::PageFetch;
    request.url = url;
    request.timeout = Timeout;
    request.maxBodyBytes = MaxBytes;
    request.hopCheck = &PublicAddress::check;
    const HttpResponse response = co_await Http::send(std::move(request));
    Resource resource;
    if (response.isSuccess()) {
        resource.contentType = response.header("content-type");
        resource.body = response.body;
        co_return resource;
    }
    // A server that answered 404 gives "HTTP 404"; without an answer the transport's own text is
    // used.
    resource.refused = response.refused;
    resource.error
        = response.answered() ? QStringLiteral("HTTP %1").arg(response.status) : response.transportError;
    // The origin only: a page may write what it read into the path and query.
    const QUrl origin
        = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    appLogger().warning(
        QStringLiteral("🌐 A page's request to %1 failed: %2").arg(origin.toString(), resource.error));
    co_return resource;
}

} // namespace PageFetch
