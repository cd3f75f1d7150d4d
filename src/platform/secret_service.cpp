/*
 * Keeps secrets in the desktop keyring through libsecret and decides at start-up whether that is
 * possible. choose_credential_store asks for the keyring store, whose factory first runs
 * secret_service_available; a failed probe becomes the reason recorded beside the in-memory store.
 * In the store, read, write and remove each build an Attributes table for the (service, entry)
 * pair, take the mutex and make one blocking libsecret call. GLib errors end in platform_error,
 * which also frees them.
 */
#include "platform/secret_service.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace torvelle::platform {
namespace {

constexpr const char* kBusName = "org.freedesktop.secrets";
// Milliseconds, so a hung service delays the probe by at most about three seconds once the bus is
// connected.
constexpr int kProbeTimeoutMs = 3000;

// The schema name stays the same for every service name: the service is an attribute, so the
// development and the installed program keep their secrets apart within one schema.
const SecretSchema* credential_schema() {
  // Static because callers receive a pointer to it. The row with the null name ends the attribute
  // list. With SECRET_SCHEMA_NONE the schema name takes part in matching, so renaming it would
  // hide the items already stored.
  static const SecretSchema schema = {
      "pl.velmora.quillmar.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return &schema;
}

// Owns a GError and turns it into the Keyring error; the text names the entry, never a secret.
AppError platform_error(GError* err, std::string_view what, std::string_view entry) {
  // Reading entry "imap" gives: Secret Service: reading "imap": followed by GLib's message. `err`
  // may be null, and must not be used after this call.
  std::string text = "Secret Service: ";
  text += what;
  text += " \"";
  text += entry;
  text += "\": ";
  text += err != nullptr && err->message != nullptr ? err->message : "unknown failure";
  if (err != nullptr) g_error_free(err);
  return AppError::keyring(KeyringErrorKind::Platform, std::move(text));
}

// The attributes of one item; the table borrows the two strings, which outlive every call.
class Attributes {
 public:
  // The views are copied into members because the table needs NUL-terminated strings, which a
  // string_view does not promise.
  Attributes(std::string_view service, std::string_view entry) : service_(service), entry_(entry) {
    // Created without destroy functions, so the table frees neither keys nor values.
    table_ = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(table_, const_cast<char*>("service"), service_.data());
    g_hash_table_insert(table_, const_cast<char*>("entry"), entry_.data());
  }
  ~Attributes() { g_hash_table_unref(table_); }
  // A copy would share the table pointer, unref it twice and point into the other object's
  // strings.
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* get() const { return table_; }

 private:
  std::string service_;
  std::string entry_;
  GHashTable* table_;
};

class SecretServiceCredentialStore final : public CredentialStore {
 public:
  bool persistent() const override { return true; }
  Result<std::string> read(std::string_view service, std::string_view entry) override {
    Attributes attrs(service, entry);
    std::lock_guard lock(mutex_);
    GError* err = nullptr;
    SecretValue* value = secret_password_lookupv_binary_sync(credential_schema(), attrs.get(), nullptr, &err);
    if (err != nullptr) return platform_error(err, "reading", entry);
    // A null value without an error means that nothing matched, which is why `err` is tested
    // first.
    if (value == nullptr) return AppError::keyring(KeyringErrorKind::NoEntry, "no matching entry found");
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    // Copied by length, so embedded NUL bytes survive, and before the unref, since `data` belongs
    // to `value`.
    std::string secret(data, length);
    secret_value_unref(value);
    return secret;
  }

  Status write(std::string_view service, std::string_view entry, std::string_view secret) override {
    Attributes attrs(service, entry);
    // The label is for people browsing the keyring, such as "Torvelle: imap (mail)"; lookups go by
    // the attributes alone.
    std::string label = "Torvelle: ";
    label += entry;
    label += " (";
    label += service;
    label += ")";
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    std::lock_guard lock(mutex_);
    GError* err = nullptr;
    // Storing under attributes that already exist updates that item, so write serves for both
    // creating and replacing.
    gboolean ok = secret_password_storev_binary_sync(credential_schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                                     label.c_str(), value, nullptr, &err);
    secret_value_unref(value);
    if (!ok || err != nullptr) return platform_error(err, "storing", entry);
    return {};
  }

  Status remove(std::string_view service, std::string_view entry) override {
    Attributes attrs(service, entry);
    std::lock_guard lock(mutex_);
    GError* err = nullptr;
    // FALSE covers both a failure and no match; only `err` tells them apart, so it is checked
    // before `removed`.
    gboolean removed = secret_password_clearv_sync(credential_schema(), attrs.get(), nullptr, &err);
    if (err != nullptr) return platform_error(err, "removing", entry);
    if (!removed) return AppError::keyring(KeyringErrorKind::NoEntry, "no matching entry found");
    return {};
  }

 private:
  std::mutex mutex_;
};

// GLib would otherwise try to autolaunch a bus through X11 when no address is known.
bool session_bus_known() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // A non-empty address is accepted without trying it; the connection attempt in
  // secret_service_available settles whether it works.
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  std::error_code ec;
  // With XDG_RUNTIME_DIR=/run/user/1000 this looks for /run/user/1000/bus. The error_code overload
  // gives false instead of throwing when the path cannot be examined.
  return std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

}  // namespace

bool secret_service_available(std::string* why) {
  // Every failing exit goes through here; on success `why` is left untouched.
  auto fail = [why](std::string reason) {
    if (why != nullptr) *why = std::move(reason);
    return false;
  };
  if (!session_bus_known()) return fail("no D-Bus session bus");
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (bus == nullptr) {
    std::string reason = "no D-Bus session bus: ";
    reason += err != nullptr ? err->message : "unknown failure";
    if (err != nullptr) g_error_free(err);
    return fail(std::move(reason));
  }
  // The shared bus connection would end the process when the bus goes away.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  // Reading a property needs a real reply from the service, not just a name on the bus. A reply of
  // another type than "(v)" also counts as failure. `err` is still null here because the
  // connection succeeded.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kBusName, "/org/freedesktop/secrets", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.Secret.Service", "Collections"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kProbeTimeoutMs, nullptr, &err);
  // Drops only this function's reference to the shared connection.
  g_object_unref(bus);
  if (reply == nullptr) {
    std::string reason = "no Secret Service answers: ";
    reason += err != nullptr ? err->message : "unknown failure";
    if (err != nullptr) g_error_free(err);
    return fail(std::move(reason));
  }
  g_variant_unref(reply);
  return true;
}

Result<std::unique_ptr<CredentialStore>> make_secret_service_credential_store() {
  std::string why;
  // Probes on every call, so success says only that the service answered just now; later calls on
  // the store can still fail.
  if (!secret_service_available(&why)) return AppError::keyring(KeyringErrorKind::Platform, why);
  return std::unique_ptr<CredentialStore>(std::make_unique<SecretServiceCredentialStore>());
}

CredentialStoreChoice choose_credential_store() {
  CredentialStoreChoice choice;
  auto store = make_secret_service_credential_store();
  if (store.ok()) {
    choice.store = std::move(store).value();
    choice.persistent = true;
    return choice;
  }
  // `persistent` keeps its default of false here, so callers can tell that secrets will not
  // outlast the process.
  choice.store = make_memory_credential_store();
  choice.fallback_reason = store.error().text();
  return choice;
}

}  // namespace torvelle::platform
