// The shell's command groups: every command, and those of each group's default set.
#include "app/access.h"

namespace vantrel {

// Built once, on the first call, and returned by reference, so the list lives as long as the
// program. In application, webview and window the default set is a leading part of the command
// list, mostly queries; the other groups repeat the whole list. build_access_rules grants a page
// only what the default sets hold, so a command left out of them stays refused. manifest_for never
// reads dialog's lists, but build_access_rules still grants from its command list, so renaming a
// dialog command here changes what pages may call.
const std::vector<CommandGroup>& shell_command_groups() {
  // One group to a few lines: its name, its commands, its default set.
  // clang-format off
  static const std::vector<CommandGroup> groups = {
      {"application",
       {"name", "version", "identifier", "package_type", "shell_version", "supports_multiple_windows", "register_listener", "remove_listener", "show", "hide", "set_theme", "default_window_icon", "data_store_ids", "remove_data_store", "set_dock_visibility", "exit", "restart", "set_badge"},
       {"name", "version", "identifier", "package_type", "shell_version", "supports_multiple_windows", "register_listener", "remove_listener"}},
      {"events",
       {"listen", "unlisten", "emit", "emit_to"},
       {"listen", "unlisten", "emit", "emit_to"}},
      {"images",
       {"new", "from_bytes", "from_path", "rgba", "size"},
       {"new", "from_bytes", "from_path", "rgba", "size"}},
      {"menus",
       {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator", "set_as_window_submenu", "set_as_help_menu", "is_checked", "set_checked", "set_icon"},
       {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator", "set_as_window_submenu", "set_as_help_menu", "is_checked", "set_checked", "set_icon"}},
      {"paths",
       {"resolve", "resolve_directory", "resolve_side_program", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
       {"resolve", "resolve_directory", "resolve_side_program", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
      {"resources",
       {"close"},
       {"close"}},
      {"tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible", "set_temp_dir", "set_icon_as_template", "set_menu_on_left_click", "icon", "title", "tooltip", "is_visible", "set_menu_on_right_click"},
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible", "set_temp_dir", "set_icon_as_template", "set_menu_on_left_click", "icon", "title", "tooltip", "is_visible", "set_menu_on_right_click"}},
      {"webview",
       {"list", "position", "size", "toggle_devtools", "create", "create_window", "close", "set_size", "set_position", "set_focus", "set_zoom", "hide", "show", "print", "reparent", "clear_browsing_data", "set_background_color", "set_auto_resize"},
       {"list", "position", "size", "toggle_devtools"}},
      {"window",
       {"list", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top", "title", "theme", "current_monitor", "primary_monitor", "available_monitors", "monitor_from_point", "cursor_position", "activity_name", "scene_identifier", "toggle_maximize", "create", "center", "request_attention", "set_resizable", "set_maximizable", "set_minimizable", "set_closable", "set_title", "maximize", "unmaximize", "minimize", "unminimize", "show", "hide", "close", "destroy", "set_decorations", "set_shadow", "set_effects", "set_always_on_top", "set_always_on_bottom", "set_content_protected", "set_size", "set_min_size", "set_max_size", "set_size_constraints", "set_position", "set_fullscreen", "set_simple_fullscreen", "set_focus", "set_focusable", "set_skip_taskbar", "set_cursor_grab", "set_cursor_visible", "set_cursor_icon", "set_cursor_position", "set_ignore_cursor_events", "start_dragging", "start_resize_dragging", "set_progress_bar", "set_badge_count", "set_overlay_icon", "set_badge_label", "set_icon", "set_visible_on_all_workspaces", "set_background_color", "set_title_bar_style", "set_theme", "set_enabled", "toggle_fullscreen", "set_activity"},
       {"list", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top", "title", "theme", "current_monitor", "primary_monitor", "available_monitors", "monitor_from_point", "cursor_position", "activity_name", "scene_identifier", "toggle_maximize"}},
      {"dialog", {"message", "open", "save"}, {"message", "open", "save"}},
  };
  // clang-format on
  return groups;
}

}  // namespace vantrel
