# The unit's model files (usr/hx700xmls/, opened relative to the working
# directory) and configuration models (config/<edition>/ and
# config/sys_config_sxa, installed at the root). `cmake --install` lays out a
# unit image of the edition HX700_EDITION under the install prefix; the
# launcher (unit.sh) builds its root from the same files.
set(HX700_EDITION standard CACHE STRING "Edition whose configuration is installed (standard or sxa)")
set_property(CACHE HX700_EDITION PROPERTY STRINGS standard sxa)
install(DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/usr/hx700xmls DESTINATION usr COMPONENT data)
install(FILES
  ${CMAKE_CURRENT_LIST_DIR}/config/${HX700_EDITION}/sys_config
  ${CMAKE_CURRENT_LIST_DIR}/config/${HX700_EDITION}/sys_config_remote
  ${CMAKE_CURRENT_LIST_DIR}/config/sys_config_sxa
  DESTINATION . COMPONENT data)
