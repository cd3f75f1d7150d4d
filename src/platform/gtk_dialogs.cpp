// The shell's file and message dialogs: GtkFileChooserNative (the desktop portal's chooser where
// one runs) and GtkMessageDialog, all modal to the main window and answered asynchronously.
#include <filesystem>

#include "platform/webview_internal.h"

namespace torvelle::gtkshell {
namespace {

// Extensions are expected without a dot: "pdf" becomes the pattern "*.pdf". The chooser takes over
// the floating reference of each new filter, so nothing is released here.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      std::string pattern = "*." + ext;
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Picks the starting folder. An existing directory is used as it is; for another path the parent
// is used if it exists, and when saving the last part becomes the suggested name. So "/tmp/a.pdf"
// starts in "/tmp", with "a.pdf" filled in only for a save.
void place_default(GtkFileChooser* chooser, const std::optional<std::string>& path, bool saving) {
  if (!path || path->empty()) return;
  std::error_code ec;
  std::filesystem::path p(*path);
  if (std::filesystem::is_directory(p, ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.c_str());
    return;
  }
  if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec))
    gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
  if (saving) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
}

// GTK hands over both the list and its strings, so each name is copied and freed before the list
// itself goes.
std::vector<std::string> chosen_files(GtkFileChooser* chooser) {
  std::vector<std::string> out;
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* it = names; it; it = it->next) {
    out.emplace_back(static_cast<char*>(it->data));
    g_free(it->data);
  }
  g_slist_free(names);
  return out;
}

// Carries the caller's callback through the untyped user data of a GTK signal. It is allocated
// when the dialog is set up and deleted by the response handler.
template <class Done>
struct DialogState {
  Done done;
};

}  // namespace

// Returns as soon as the dialog is shown; the answer arrives later through done, from the GTK main
// loop. Any response other than accept gives an empty list.
void GtkShell::open_file_dialog(FileDialogOptions options, std::function<void(std::vector<std::string>)> done) {
  GtkFileChooserAction action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(options.title.c_str(), dialog_parent(), action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  add_filters(chooser, options.filters);
  place_default(chooser, options.default_path, false);
  auto* state = new DialogState<std::function<void(std::vector<std::string>)>>{std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     auto* st = static_cast<DialogState<std::function<void(std::vector<std::string>)>>*>(data);
                     std::vector<std::string> files;
                     if (response == GTK_RESPONSE_ACCEPT) files = chosen_files(GTK_FILE_CHOOSER(d));
                     // The callback is moved out before its holder is deleted, and the files were
                     // read before the dialog loses its reference. The callback runs last, so it
                     // can open another dialog without depending on anything already released.
                     auto fn = std::move(st->done);
                     delete st;
                     g_object_unref(d);
                     if (fn) fn(std::move(files));
                   }),
                   state);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Works like open_file_dialog but yields at most one path, and nullopt when the user cancels or
// GTK has no local filename for the choice.
void GtkShell::save_file_dialog(FileDialogOptions options, std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(options.title.c_str(), dialog_parent(),
                                                             GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, options.filters);
  place_default(chooser, options.default_path, true);
  auto* state = new DialogState<std::function<void(std::optional<std::string>)>>{std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     auto* st = static_cast<DialogState<std::function<void(std::optional<std::string>)>>*>(data);
                     std::optional<std::string> file;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                         file = name;
                         g_free(name);
                       }
                     }
                     auto fn = std::move(st->done);
                     delete st;
                     g_object_unref(d);
                     if (fn) fn(std::move(file));
                   }),
                   state);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void GtkShell::message_dialog(MessageDialogOptions options, std::function<void(std::string)> done) {
  GtkMessageType type = options.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                        : options.kind == MessageKind::Error ? GTK_MESSAGE_ERROR
                                                             : GTK_MESSAGE_INFO;
  // At least one button must exist, because the response handler falls back to index size() - 1,
  // which would wrap round on an empty list.
  if (options.buttons.empty()) options.buttons.push_back("OK");
  // The message is passed as an argument to "%s", so a percent sign in it is not taken as a
  // format.
  GtkWidget* dialog = gtk_message_dialog_new(dialog_parent(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                             options.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
  // The index serves as the response id. GTK's own ids, such as the one for closing the window,
  // are negative and so can't collide with a button.
  for (std::size_t i = 0; i < options.buttons.size(); ++i)
    gtk_dialog_add_button(GTK_DIALOG(dialog), options.buttons[i].c_str(), static_cast<gint>(i));
  struct State {
    std::vector<std::string> buttons;
    std::function<void(std::string)> done;
  };
  auto* state = new State{std::move(options.buttons), std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     auto* st = static_cast<State*>(data);
                     // Closing the dialog without a button counts as the last (refusing) one.
                     std::size_t pick = response >= 0 && static_cast<std::size_t>(response) < st->buttons.size()
                                            ? static_cast<std::size_t>(response)
                                            : st->buttons.size() - 1;
                     // With "Delete" and "Cancel", response 0 gives "Delete", while a closed
                     // window sends a negative id and gives index 1, "Cancel". The label is copied
                     // because the state holding it is deleted before the callback runs.
                     std::string label = st->buttons[pick];
                     auto fn = std::move(st->done);
                     delete st;
                     gtk_widget_destroy(GTK_WIDGET(d));
                     if (fn) fn(std::move(label));
                   }),
                   state);
  gtk_widget_show(dialog);
}

}  // namespace torvelle::gtkshell
