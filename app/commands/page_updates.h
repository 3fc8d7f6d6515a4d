// The two page updates of the group lists that several commands send after they change the
// configuration: updateUI (the group selectors) and renderGroupView (both panels of the group
// view).
//
// Thread safety: both may be called from any thread. They hold the config lock only while
// they copy and call the page with no lock held; they must not be called with the config lock
// held.
#pragma once

#include "app/core/app_handle.h"
#include "app/state/app_state.h"

namespace quillory {

// updateUI({current, groups: [{name}...]}).
void update_ui(AppState& state, AppHandle& app);

// renderGroupView(dictionaries [{id, name, status}], groups [{dicts: [{id, name}], name}],
// current group name). status is "active" for the current group's ids, else "excluded" for
// excluded ones, else "none".
void render_group_view(AppState& state, AppHandle& app);

}  // namespace quillory
