# tessaly_hide_symbols(<target>): a shared library's symbols stay hidden unless its headers mark
# them for export, and the static helpers compiled into it (the log writer) stay out of its
# interface, so that programs and libraries that link it see its public interface only.
function(tessaly_hide_symbols target)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${target} PRIVATE "LINKER:--exclude-libs,ALL")
endfunction()
