# The application model holds the removable media model; the server core
# builds and serves the USB media and update controllers.
target_link_libraries(hx700_app_model PUBLIC hx700_media)
target_link_libraries(hx700_server_core PUBLIC hx700_media)
