// The "torvelle" URI scheme: every request of our pages is answered from the embedded assets,
// decompressed per request, with the content security policy on every response. The scheme is
// registered as secure (so the pages are a secure context) and CORS-enabled (module scripts and
// workers load with CORS checks).
#include <libsoup/soup.h>

#include "lib/assets.h"
#include "platform/webview_internal.h"

namespace torvelle::gtkshell {
namespace {

void fail(WebKitURISchemeRequest* request, int code, const std::string& text) {
  GError* err = g_error_new_literal(G_IO_ERROR, code, text.c_str());
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_app_uri(uri)) return fail(request, G_IO_ERROR_NOT_FOUND, "unknown host");
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = asset_serve(path ? path : "/");
  if (!served) return fail(request, G_IO_ERROR_FAILED, error_display(served.error()));

  auto* body = new std::string(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  std::string type(served->content_type);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (type.starts_with("text/") || type == "application/json") type += "; charset=utf-8";
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context) {
  std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace torvelle::gtkshell
