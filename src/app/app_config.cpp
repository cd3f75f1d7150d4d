/*
 * Builds the fixed identity record and its two windows in one call, with the visible main window
 * ahead of the hidden, frameless panel.
 */
#include "app/app_config.h"

namespace torvelle {

AppConfig app_config_build() {
  AppConfig c;
  c.product_name = "Torvelle";
  // The build must define this macro as something a std::string accepts.
  c.version = TORVELLE_VERSION;
  c.identifier = "pl.velmora.quillmar";
  c.package_name = "quillmar";
  c.publisher = "Brennwick";
  c.description = "Zgłoszenia z poczty IMAP w zasobniku";

  WindowConfig main;
  main.label = "main";
  main.title = "Torvelle";
  main.url = "index.html";
  main.width = 1280;
  main.height = 820;
  main.min_width = 1000;
  main.min_height = 620;
  c.windows.push_back(main);

  WindowConfig panel;
  panel.label = "panel";
  panel.title = "Torvelle";
  panel.url = "index.html";
  panel.width = 380;
  panel.height = 600;
  panel.resizable = false;
  panel.decorations = false;
  panel.visible = false;
  panel.always_on_top = true;
  panel.skip_taskbar = true;
  panel.drag_drop_enabled = true;
  // push_back copies, so a field set after this line would not reach the config.
  c.windows.push_back(panel);
  return c;
}

}  // namespace torvelle
