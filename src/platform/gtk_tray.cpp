/*
 * Puts a status icon with a popup menu in the desktop's tray and reports clicks, menu choices and
 * a launcher count. create() comes first, since it makes the icon the updates act on. set_image,
 * set_tooltip and set_overlay go through post(), which runs them on the main context and skips
 * them while there is no icon; create() and set_menu work on the widgets at once and belong on the
 * main thread. GTK signals arrive in static handlers, which get the tray as user data.
 */
#include "platform/gtk_tray.h"

#include <gtk/gtk.h>

#include <mutex>
#include <utility>

namespace torvelle::platform {

namespace {

// GtkStatusIcon is the only tray that reports a left release and the icon's rectangle; it is
// deprecated in GTK 3 but kept on purpose.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

GdkPixbuf* pixbuf_of(const TrayImage& image) {
  // The buffer must hold exactly width * height * 4 bytes: 22 by 22 pixels need 1936. The cast
  // comes first so that the product is computed in size_t and not in int. A mismatch gives null,
  // which callers take as no image.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return nullptr;
  }
  // g_bytes_new copies the pixels, so the pixbuf does not depend on image staying alive.
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* p = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                                           image.width * 4);
  g_bytes_unref(bytes);
  return p;
}

class GtkTray final : public TrayBackend {
 public:
  explicit GtkTray(std::string desktop_id) : desktop_id_(std::move(desktop_id)) {}
  ~GtkTray() override {
    if (menu_) gtk_widget_destroy(menu_);
    if (icon_) g_object_unref(icon_);
  }

  Status create(std::string id, TrayImage image, std::string tooltip, std::vector<TrayMenuItem> menu,
                std::function<void(const std::string&)> on_menu, TrayEventHandler on_event) override {
    {
      std::lock_guard lock(mutex_);
      id_ = id;
    }
    on_menu_ = std::move(on_menu);
    on_event_ = std::move(on_event);
    GdkPixbuf* p = pixbuf_of(image);
    // Without a usable image an empty icon is still created, so a later set_image has something to
    // fill.
    icon_ = p ? gtk_status_icon_new_from_pixbuf(p) : gtk_status_icon_new();
    if (p) g_object_unref(p);
    gtk_status_icon_set_title(icon_, id.c_str());
    gtk_status_icon_set_tooltip_text(icon_, tooltip.c_str());
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(&GtkTray::on_button), this);
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(&GtkTray::on_button), this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(&GtkTray::on_popup), this);
    set_menu(std::move(menu));
    gtk_status_icon_set_visible(icon_, TRUE);
    return {};
  }

  // An image that pixbuf_of rejects leaves the current icon in place.
  void set_image(TrayImage image) override {
    post([image = std::move(image)](GtkTray& self) {
      if (GdkPixbuf* p = pixbuf_of(image)) {
        gtk_status_icon_set_from_pixbuf(self.icon_, p);
        g_object_unref(p);
      }
    });
  }
  void set_tooltip(std::string tooltip) override {
    post([tooltip = std::move(tooltip)](GtkTray& self) { gtk_status_icon_set_tooltip_text(self.icon_, tooltip.c_str()); });
  }
  // Replaces the whole menu. An item with an empty id becomes a separator with no handler; every
  // other item carries a copy of its id, which g_free releases along with the widget.
  void set_menu(std::vector<TrayMenuItem> items) override {
    if (menu_) gtk_widget_destroy(menu_);
    menu_ = gtk_menu_new();
    for (const TrayMenuItem& item : items) {
      GtkWidget* w = item.id.empty() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.label.c_str());
      if (!item.id.empty()) {
        g_object_set_data_full(G_OBJECT(w), "torvelle-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(w, "activate", G_CALLBACK(&GtkTray::on_item), this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), w);
    }
    gtk_widget_show_all(menu_);
  }
  bool has_icon(const std::string& id) const override {
    std::lock_guard lock(mutex_);
    return id_ && *id_ == id;
  }
  // Announces the count to the desktop's launcher over the session bus, marked visible only above
  // zero: 3 shows it, 0 hides it. The image is ignored, and without a session bus nothing is sent.
  void set_overlay(std::int64_t count, std::optional<TrayImage>) override {
    const std::string app_uri = "application://" + desktop_id_;
    post([count, app_uri](GtkTray&) {
      GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      if (!bus) return;
      GVariantBuilder props;
      g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count));
      g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
      g_dbus_connection_emit_signal(bus, nullptr, "/com/torvelle/launcher", "com.canonical.Unity.LauncherEntry", "Update",
                                    g_variant_new("(sa{sv})", app_uri.c_str(), &props), nullptr);
      g_object_unref(bus);
    });
  }

 private:
  // Wraps the call in a heap job that the destroy notify deletes. The job runs straight away when
  // the calling thread owns the main context and is otherwise normally queued, so the icon check
  // is made when it runs, not when it is posted.
  template <class F>
  void post(F&& fn) {
    struct Job {
      GtkTray* self;
      std::function<void(GtkTray&)> fn;
    };
    auto* job = new Job{this, std::forward<F>(fn)};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* j = static_cast<Job*>(p);
          if (j->self->icon_) j->fn(*j->self);
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer p) { delete static_cast<Job*>(p); });
  }

  // A double click is recognised by the GDK_2BUTTON_PRESS type; any other press or release is a
  // Click, with released telling which. Buttons other than 1 and 3 count as Middle.
  static gboolean on_button(GtkStatusIcon* icon, GdkEventButton* e, gpointer user) {
    auto* self = static_cast<GtkTray*>(user);
    TrayEvent event;
    event.kind = e->type == GDK_2BUTTON_PRESS ? TrayEventKind::DoubleClick : TrayEventKind::Click;
    event.button = e->button == 1 ? TrayButton::Left : e->button == 3 ? TrayButton::Right : TrayButton::Middle;
    event.released = e->type == GDK_BUTTON_RELEASE;
    GdkRectangle area;
    // The rectangle is filled in only when GTK can tell the icon's position. An icon at 10, 20
    // with scale 2 is reported at 20, 40.
    if (gtk_status_icon_get_geometry(icon, nullptr, &area, nullptr)) {
      // Physical pixels, as the panel's placement expects them.
      const int scale = gdk_window_get_scale_factor(e->window ? e->window : gdk_get_default_root_window());
      event.rect = TrayRect{area.x * scale, area.y * scale, area.width * scale, area.height * scale};
    }
    if (self->on_event_) self->on_event_(event);
    return FALSE;
  }
  static void on_popup(GtkStatusIcon* icon, guint button, guint time, gpointer user) {
    auto* self = static_cast<GtkTray*>(user);
    if (self->menu_) gtk_menu_popup(GTK_MENU(self->menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
  }
  static void on_item(GtkMenuItem* item, gpointer user) {
    auto* self = static_cast<GtkTray*>(user);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "torvelle-id"));
    if (id && self->on_menu_) self->on_menu_(id);
  }

  std::string desktop_id_;
  mutable std::mutex mutex_;  // guards id_ only: everything else is the main thread's
  std::optional<std::string> id_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::function<void(const std::string&)> on_menu_;
  TrayEventHandler on_event_;
};

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

std::unique_ptr<TrayBackend> make_gtk_tray(const std::string& desktop_id) {
  return std::make_unique<GtkTray>(desktop_id);
}

}  // namespace torvelle::platform
