# The application model over the shipped model files in a temporary unit root.
hx700_add_test(app_model_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_model_test.cpp LIBS hx700_app_model hx700_menu_controller)
