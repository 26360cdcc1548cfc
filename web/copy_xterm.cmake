# Copies the terminal's files from where `make deps` installed them into
# the page's folder: cmake -DNODE_DIR=<dir> -DROOT=<web root> -P copy_xterm.cmake
set(modules ${NODE_DIR}/node_modules/@xterm)
set(files xterm/lib/xterm.js xterm/css/xterm.css addon-webgl/lib/addon-webgl.js)
foreach(f ${files})
  if(NOT EXISTS ${modules}/${f})
    message(WARNING "${modules}/${f} is missing: run make deps, then build again")
    return()
  endif()
endforeach()
foreach(f ${files})
  get_filename_component(name ${f} NAME)
  file(COPY_FILE ${modules}/${f} ${ROOT}/${name} ONLY_IF_DIFFERENT)
endforeach()
