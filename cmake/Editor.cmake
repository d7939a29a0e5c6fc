# Editor sources beyond PluginEditor.cpp.
target_sources(Quenvale PRIVATE
    "${CMAKE_CURRENT_LIST_DIR}/../source/QuenvaleLookAndFeel.cpp")
