// The main page's image viewer: a picture an entry page sends, with zoom (toolbar and wheel),
// dragging, a reset on double click, and closing by its button, a click beside the picture or
// Escape.
'use strict';

var ZOOM_STEP = 1.2;
var WHEEL_ZOOM_STEP = 1.1;
var MIN_SCALE = 0.1;
var MAX_SCALE = 10;

var _imageView = { scale: 1, x: 0, y: 0, dragging: false, startX: 0, startY: 0 };

function applyTransform() {
  var view = _imageView;
  byId('imageOverlayImg').style.transform =
    'translate(' + view.x + 'px, ' + view.y + 'px) scale(' + view.scale + ')';
  byId('imgZoomLabel').textContent = Math.round(view.scale * 100) + '%';
}

function resetImageView() {
  _imageView.scale = 1;
  _imageView.x = 0;
  _imageView.y = 0;
  applyTransform();
}

function isImageOverlayShown() {
  return byId('imageOverlay').classList.contains('show');
}

function showImageOverlay(url) {
  if (!url) return;
  var overlay = byId('imageOverlay');
  byId('imageOverlayImg').src = url;
  overlay.classList.add('show');
  overlay.focus();
  resetImageView();
}

function closeOverlay() {
  byId('imageOverlay').classList.remove('show');
  // An empty src would make the webview load the page's own address as the picture.
  byId('imageOverlayImg').removeAttribute('src');
  resetImageView();
}

function zoomBy(factor) {
  _imageView.scale = Math.min(MAX_SCALE, Math.max(MIN_SCALE, _imageView.scale * factor));
  applyTransform();
}

function useImageToolbar(event) {
  var button = event.target.closest('[data-act]');
  var act = button ? button.getAttribute('data-act') : '';
  if (act === 'zoom-in') zoomBy(ZOOM_STEP);
  else if (act === 'zoom-out') zoomBy(1 / ZOOM_STEP);
  else if (act === 'reset') resetImageView();
  else if (act === 'close') closeOverlay();
}

function zoomImageByWheel(event) {
  event.preventDefault();
  zoomBy(event.deltaY < 0 ? WHEEL_ZOOM_STEP : 1 / WHEEL_ZOOM_STEP);
}

function startImageDrag(event) {
  _imageView.dragging = true;
  _imageView.startX = event.clientX - _imageView.x;
  _imageView.startY = event.clientY - _imageView.y;
  byId('imageOverlayImg').classList.add('grabbing');
}

function dragImage(event) {
  if (!_imageView.dragging) return;
  _imageView.x = event.clientX - _imageView.startX;
  _imageView.y = event.clientY - _imageView.startY;
  applyTransform();
}

function endImageDrag() {
  if (!_imageView.dragging) return;
  _imageView.dragging = false;
  byId('imageOverlayImg').classList.remove('grabbing');
}

function resetImageOnDoubleClick(event) {
  event.preventDefault();
  event.stopPropagation();
  resetImageView();
}

function closeOverlayOnBlankClick(event) {
  if (event.target === byId('imageOverlay')) closeOverlay();
}

// Runs before the dialogs' own Escape handling, so dialogs behind the viewer stay open.
function closeOverlayOnEscape(event) {
  if (!isImageOverlayShown() || !isEscape(event)) return;
  event.preventDefault();
  event.stopPropagation();
  closeOverlay();
}

function closeImageOverlayFromEntry() {
  if (isImageOverlayShown()) closeOverlay();
}

function wireImageViewer() {
  var overlay = byId('imageOverlay');
  var img = byId('imageOverlayImg');
  overlay.querySelector('.img-overlay-toolbar').addEventListener('click', useImageToolbar);
  overlay.addEventListener('wheel', zoomImageByWheel, { passive: false });
  overlay.addEventListener('click', closeOverlayOnBlankClick);
  img.addEventListener('mousedown', startImageDrag);
  img.addEventListener('dblclick', resetImageOnDoubleClick);
  window.addEventListener('mousemove', dragImage);
  window.addEventListener('mouseup', endImageDrag);
}

document.addEventListener('keydown', closeOverlayOnEscape, true);
wireImageViewer();
