namespace os {}
