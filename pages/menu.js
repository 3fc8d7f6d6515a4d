// The main page's file menu: the dropdown of the toolbar, closed by a click anywhere else.
'use strict';

function toggleMenu(id) {
  var menus = document.getElementsByClassName('dropdown');
  for (var i = 0; i < menus.length; i++) {
    if (menus[i].id === id) menus[i].classList.toggle('show');
    else menus[i].classList.remove('show');
  }
}

function closeMenusOnOutsideClick(event) {
  if (event.target.closest && event.target.closest('.menu-container')) return;
  var menus = document.getElementsByClassName('dropdown');
  for (var i = 0; i < menus.length; i++) menus[i].classList.remove('show');
}

document.addEventListener('click', closeMenusOnOutsideClick);
