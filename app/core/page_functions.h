// The global functions of the main page that the backend calls through call_js, by name.
// Every page call names its function through these constants, so the page and the backend
// meet in one list.
#pragma once

namespace quillory::page_fn {

inline constexpr char kUpdateUi[] = "updateUI";                        // {current, groups}
inline constexpr char kRenderGroupView[] = "renderGroupView";          // dicts, groups, current
inline constexpr char kSetContent[] = "setContent";                    // [{dict_name, url}]
inline constexpr char kUpdateResults[] = "updateResults";              // [SearchResult]
inline constexpr char kAppendResults[] = "appendResults";              // [SearchResult], more of them
inline constexpr char kClearAdvancedResults[] = "clearAdvancedResults";    // pattern searched
inline constexpr char kAppendAdvancedResults[] = "appendAdvancedResults";  // [{key}]
inline constexpr char kUpdateAdvancedStatus[] = "updateAdvancedStatus";    // done, total, hits
inline constexpr char kFinishAdvancedStatus[] = "finishAdvancedStatus";    // none
inline constexpr char kShowDictInfoModal[] = "showDictInfoModal";      // name, information HTML
inline constexpr char kCaptureInAppSelection[] = "captureInAppSelection";  // none
inline constexpr char kExternalSearchFromHotkey[] = "externalSearchFromHotkey";  // text

}  // namespace quillory::page_fn
