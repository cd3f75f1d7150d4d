#include "app/wiring.h"

#include "desktop/notify.h"
#include "desktop/tray/tray.h"
#include "lib/app.h"

namespace torvelle::app {

void app_wire(App& app) {
  app.after_mail_changed = {
      {"tray refresh", [](App& a) { tray::tray_refresh(a); }},
  };
  app.notify_outlet = &notify::notify_desktop_show;
}

}  // namespace torvelle::app
